// The editor of one integration: connection, credentials, objective, endpoints and switches.
// Edits change only the copy it is given (through onChange); Save hands it back.
import { Plus, Trash2, X } from 'lucide-react';
import { Fragment, useId, useState, type ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';
import { TextField } from '../components/TextField';
import { INTEGRATION_TYPES, type IntegrationConfig, type IntegrationEndpoint } from './integrationRecords';
import {
  SIGN_IN_FIELDS,
  defaultGrantOf,
  newScreenEndpoint,
  signInChoiceOf,
  withSignInChoice,
  type SignInChoice,
} from './integrationScreen';
import { FIELD_HINTS, FIELD_LABELS as L, GRANT_LABELS, GRANT_NOTES, INTEGRATION_TEXTS as T } from './integrationTexts';

export interface IntegrationEditorProps {
  entry: IntegrationConfig;
  isNew: boolean;
  saving: boolean;
  onChange: (entry: IntegrationConfig) => void;
  onSave: () => void;
  onClose: () => void;
}

type TextKey = 'name' | 'tokenUrl' | 'clientId' | 'clientSecret' | 'username' | 'password' | 'apiKey' | 'scope' | 'ai_objective';
type EndpointKey = 'label' | 'dataUrl' | 'dataType' | 'responsePath';

function SelectField({
  label,
  value,
  onChange,
  children,
  testId,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  children: ReactNode;
  testId: string;
}) {
  const id = useId();
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <select id={id} className="input" value={value} onChange={(event) => onChange(event.target.value)} data-testid={testId}>
        {children}
      </select>
    </div>
  );
}

function Check({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (on: boolean) => void; testId: string }) {
  return (
    <label className="integration-check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} data-testid={testId} />
      <span>{label}</span>
    </label>
  );
}

export function IntegrationEditor({ entry, isNew, saving, onChange, onSave, onClose }: IntegrationEditorProps) {
  const set = (patch: Partial<IntegrationConfig>) => onChange({ ...entry, ...patch });
  const text = (key: TextKey, label: string, options: { hint?: string; secret?: boolean } = {}) => (
    <TextField
      label={label}
      type={options.secret ? 'password' : 'text'}
      autoComplete={options.secret ? 'new-password' : 'off'}
      placeholder={options.hint}
      value={(entry[key] as string | undefined) ?? ''}
      onChange={(event) => set({ [key]: event.target.value })}
      data-testid={`field-${key}`}
    />
  );
  const endpoints = entry.endpoints ?? [];
  const setEndpoint = (index: number, patch: Partial<IntegrationEndpoint>) =>
    set({ endpoints: endpoints.map((endpoint, i) => (i === index ? { ...endpoint, ...patch } : endpoint)) });
  const endpointText = (index: number, key: EndpointKey, label: string, hint: string) => (
    <TextField
      label={label}
      placeholder={hint}
      value={endpoints[index][key] ?? ''}
      onChange={(event) => setEndpoint(index, { [key]: event.target.value })}
      data-testid={`endpoint-${key}`}
    />
  );
  const choice = signInChoiceOf(entry);
  // A new entry starts on its type's grant, whose fields it then shows; a stored one on what it holds.
  const [picked, setPicked] = useState<SignInChoice | null>(
    isNew ? (entry.grantType === 'password' ? 'password' : 'client_credentials') : null,
  );
  // A choice made here stands until the fields say otherwise (a fresh "Client credentials" has no token URL yet).
  const shownChoice = picked ?? choice;
  const credentialHints: Partial<Record<TextKey, { hint?: string; secret?: boolean }>> = {
    tokenUrl: { hint: FIELD_HINTS.tokenUrl },
    clientSecret: { secret: true },
    password: { secret: true },
    apiKey: { secret: true },
  };

  return (
    <section className="integration-editor" aria-label={isNew ? T.newTitle : T.editTitle} data-testid="integration-editor">
      <header className="integration-editor-head">
        <h2 className="integration-editor-title">{isNew ? T.newTitle : T.editTitle}</h2>
        <Button variant="icon" aria-label={T.close} title={T.close} onClick={onClose} data-testid="editor-close">
          <X size={18} aria-hidden="true" />
        </Button>
      </header>
      <form
        className="integration-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSave();
        }}
      >
        <div className="integration-grid">
          {text('name', L.name, { hint: FIELD_HINTS.name })}
          <SelectField
            label={L.type}
            value={entry.type ?? 'custom'}
            onChange={(type) => {
              const grantType = defaultGrantOf(type);
              setPicked(grantType);
              set({ type, grantType });
            }}
            testId="field-type"
          >
            {INTEGRATION_TYPES.map((type) => (
              <option key={type.type} value={type.type}>
                {type.screenLabel}
              </option>
            ))}
          </SelectField>
          <div className="integration-wide">
            <SelectField
              label={L.grantType}
              value={shownChoice}
              onChange={(value) => {
                const next = value as SignInChoice;
                setPicked(next);
                set(withSignInChoice(next, entry));
              }}
              testId="field-grantType"
            >
              {(Object.keys(GRANT_LABELS) as SignInChoice[]).map((key) => (
                <option key={key} value={key}>
                  {GRANT_LABELS[key]}
                </option>
              ))}
            </SelectField>
            <p className="integration-note" data-testid="grant-note">
              {GRANT_NOTES[shownChoice]}
            </p>
          </div>
          {SIGN_IN_FIELDS[shownChoice].map((key) => (
            <Fragment key={key}>{text(key, L[key], credentialHints[key])}</Fragment>
          ))}
          <div className="integration-wide">{text('ai_objective', L.objective, { hint: FIELD_HINTS.objective })}</div>
        </div>

        <div className="integration-endpoints">
          <div className="integration-endpoints-head">
            <h3 className="integration-section-title">{T.endpoints}</h3>
            <Button
              variant="secondary"
              icon={<Plus size={16} aria-hidden="true" />}
              onClick={() => set({ endpoints: [...endpoints, newScreenEndpoint()] })}
              data-testid="add-endpoint"
            >
              {T.addEndpoint}
            </Button>
          </div>
          <p className="integration-note" data-testid="endpoints-note">
            {T.endpointsNote}
          </p>
          {endpoints.length === 0 ? <p className="integration-muted">{T.noEndpoints}</p> : null}
          {endpoints.map((endpoint, index) => (
            <fieldset key={endpoint.id} className="integration-endpoint" data-testid="endpoint-editor">
              <legend className="visually-hidden">{`${T.endpoints} ${index + 1}`}</legend>
              {endpointText(index, 'label', L.label, FIELD_HINTS.label)}
              <div className="integration-wide">{endpointText(index, 'dataUrl', L.dataUrl, FIELD_HINTS.dataUrl)}</div>
              <SelectField
                label={L.method}
                value={endpoint.method ?? 'GET'}
                onChange={(method) => setEndpoint(index, { method: method as 'GET' | 'POST' })}
                testId="endpoint-method"
              >
                <option value="GET">GET</option>
                <option value="POST">POST</option>
              </SelectField>
              {endpointText(index, 'dataType', L.dataType, FIELD_HINTS.dataType)}
              {endpointText(index, 'responsePath', L.responsePath, FIELD_HINTS.responsePath)}
              <div className="integration-endpoint-remove">
                <Button
                  variant="ghost"
                  icon={<Trash2 size={15} aria-hidden="true" />}
                  onClick={() => set({ endpoints: endpoints.filter((_, i) => i !== index) })}
                  data-testid="remove-endpoint"
                >
                  {T.removeEndpoint}
                </Button>
              </div>
            </fieldset>
          ))}
        </div>

        <div className="integration-checks">
          <Check label={T.enabledCheck} checked={entry.enabled !== false} onChange={(on) => set({ enabled: on })} testId="check-enabled" />
          <Check
            label={T.feedCheck}
            checked={entry.ai_feed_enabled !== false}
            onChange={(on) => set({ ai_feed_enabled: on })}
            testId="check-feed"
          />
          <Check
            label={T.knowledgeCheck}
            checked={entry.push_to_knowledge !== false}
            onChange={(on) => set({ push_to_knowledge: on })}
            testId="check-knowledge"
          />
        </div>

        <div className="integration-editor-actions">
          <Button type="submit" disabled={saving} icon={saving ? <Spinner size={16} /> : null} data-testid="editor-save">
            {T.save}
          </Button>
          <Button variant="secondary" onClick={onClose} data-testid="editor-cancel">
            {T.cancel}
          </Button>
        </div>
      </form>
    </section>
  );
}
