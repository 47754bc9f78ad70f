// The secure integration setup card the chat shows when the agent asks for connection details.
// Credentials typed here go straight to the workspace settings; only the saved name goes back to
// the chat.
import { useState } from 'react';
import { Spinner } from '../components/Spinner';
import { SETUP_CARD_TYPES, setupValuesFrom, type SetupValues } from './integrationRecords';
import { SAVE_FAILED, saveSetupCard } from './saveSetupCard';

export const SECURE_NOTE = ' Credentials below are saved directly to workspace settings and are not sent back to chat.';

export interface SecureSetupCardProps {
  question: string;
  initial: Record<string, unknown>;
  onSaved: (name: string) => void;
  save?: (values: SetupValues) => Promise<string>;
}

type TextKey = Exclude<keyof SetupValues, never>;

export function SecureSetupCard({ question, initial, onSaved, save = saveSetupCard }: SecureSetupCardProps) {
  const [values, setValues] = useState<SetupValues>(() => setupValuesFrom(initial));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const set = (key: TextKey) => (event: { target: { value: string } }) => setValues({ ...values, [key]: event.target.value });
  const blank = !values.name.trim() || !values.dataUrl.trim();

  const submit = async () => {
    if (saving) return;
    setSaving(true);
    setError('');
    try {
      const name = await save(values);
      onSaved(name);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  const field = (label: string, key: TextKey, options: { placeholder?: string; secret?: boolean } = {}) => (
    <label className="setup-field">
      <span className="field-label">{label}</span>
      <input
        className="input"
        type={options.secret ? 'password' : 'text'}
        autoComplete={options.secret ? 'new-password' : 'off'}
        placeholder={options.placeholder}
        value={values[key]}
        onChange={set(key)}
      />
    </label>
  );

  return (
    <section className="chat-card setup-card" data-testid="secure-setup-card" aria-label="Secure integration setup">
      <h2 className="chat-card-title">Secure integration setup</h2>
      <p className="chat-card-line">
        {question}
        {SECURE_NOTE}
      </p>
      <form
        className="setup-grid"
        onSubmit={(event) => {
          event.preventDefault();
          if (!blank) void submit();
        }}
      >
        {field('Integration name', 'name', { placeholder: 'e.g. Sales API' })}
        <label className="setup-field">
          <span className="field-label">System</span>
          <select className="input" value={values.type} onChange={set('type')}>
            {SETUP_CARD_TYPES.map((type) => (
              <option key={type.type} value={type.type}>
                {type.cardLabel}
              </option>
            ))}
          </select>
        </label>
        {field('Data endpoint URL', 'dataUrl', { placeholder: 'https://api.example.com/v1/orders' })}
        {field('Endpoint label', 'endpointLabel', { placeholder: 'Orders' })}
        <label className="setup-field">
          <span className="field-label">HTTP method</span>
          <select className="input" value={values.method} onChange={set('method')}>
            <option value="GET">GET</option>
            <option value="POST">POST</option>
          </select>
        </label>
        {field('Data type', 'dataType', { placeholder: 'orders' })}
        {field('Response path', 'responsePath', { placeholder: 'data' })}
        <label className="setup-field">
          <span className="field-label">Authentication</span>
          <select className="input" value={values.grantType} onChange={set('grantType')}>
            <option value="client_credentials">Client credentials</option>
            <option value="password">Username/password</option>
          </select>
        </label>
        {values.grantType === 'password' ? (
          <>
            {field('Username', 'username')}
            {field('Password', 'password', { secret: true })}
          </>
        ) : (
          <>
            {field('Client ID', 'clientId')}
            {field('Client secret', 'clientSecret', { secret: true })}
            {field('API key (if required)', 'apiKey', { secret: true })}
          </>
        )}
        {field('Token URL (optional)', 'tokenUrl', { placeholder: 'https://auth.example.com/oauth/token' })}
        {field('Scope (optional)', 'scope')}
        {error ? (
          <div className="chat-card-error setup-wide" role="alert">
            {error}
          </div>
        ) : null}
        <div className="chat-card-actions setup-wide">
          <button type="submit" className="btn btn-primary" disabled={saving || blank} data-testid="save-securely">
            {saving ? <Spinner size={14} /> : null}
            Save securely
          </button>
        </div>
      </form>
    </section>
  );
}
