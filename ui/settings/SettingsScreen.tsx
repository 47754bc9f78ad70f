// The settings screen (route /settings): profile, plan and usage, the workspace and its business
// context, notification channels, agent defaults and the daily feed switch, knowledge keys, a
// connection test and the agent's action log. The view only: the state, loads and saves are in
// `useSettings` (everything loads when the screen opens and on " Reload"; each section saves on its
// own busy flag; one banner reports the last outcome).
import {
  Bot,
  CircleCheck,
  CircleX,
  Copy,
  CreditCard,
  ExternalLink,
  KeyRound,
  RefreshCw,
  Settings as Gear,
  Shield,
  TriangleAlert,
} from 'lucide-react';
import { useState } from 'react';
import { Button } from '../components/Button';
import { setThemeChoice, useThemeChoice, type ThemeChoice } from '../components/useColorScheme';
import { Spinner } from '../components/Spinner';
import { TextAreaField, TextField } from '../components/TextField';
import { formatTokenCountLong, plansUrl, type AiUsage } from '../insights';
import { API_URL } from '../services/api';
import { PORTAL_URL } from '../services/endpoints';
import { NotificationsSection } from './NotificationsSection';
import { Choice, Section, Switch } from './SettingsControls';
import {
  auditActionText,
  auditFailed,
  capitalised,
  localTime,
  maskedKey,
  planBarLevel,
  planLinkText,
  planName,
  typedSteps,
  type KnowledgeKeys,
} from './settingsModel';
import { useSettings } from './useSettings';
import '../../assets/styles/insights-settings.css';

const MODE_OPTIONS = [
  { value: 'agent', label: 'Agent — multi-step investigation' },
  { value: 'chat', label: 'Chat — single-pass answer' },
] as const;

function PlanSection({ usage }: { usage: AiUsage | null }) {
  const plan = planName(usage);
  const percentage = usage?.percentage ?? 0;
  return (
    <Section title=" Plan & billing" icon={<CreditCard size={18} aria-hidden="true" />} testId="settings-plan">
      <div className="settings-row settings-row--spread">
        <div>
          <strong data-testid="settings-plan-name">{capitalised(plan + ' plan')}</strong>
          <p className="settings-hint" data-testid="settings-plan-usage">
            {usage
              ? `${formatTokenCountLong(usage.tokensUsed ?? 0)} of ${formatTokenCountLong(usage.tokenLimit ?? 0)} AI credits used this month (${percentage}%)`
              : 'View your plan, AI usage and invoices in the portal.'}
          </p>
        </div>
        <a className="btn btn-secondary" href={plansUrl()} target="_blank" rel="noreferrer" data-testid="settings-plan-link">
          {planLinkText(plan)}
        </a>
      </div>
      {usage ? (
        <div
          className={`plan-bar plan-bar--${planBarLevel(usage)}`}
          role="progressbar"
          aria-label="Monthly AI credit usage"
          aria-valuenow={percentage}
          aria-valuemin={0}
          aria-valuemax={100}
          data-testid="settings-plan-bar"
        >
          <div className="plan-bar__fill" style={{ width: `${Math.min(100, Math.max(0, percentage))}%` }} />
        </div>
      ) : null}
      {usage ? (
        <p className="settings-hint" data-testid="settings-plan-credit-note">
          {CREDIT_NOTE}
        </p>
      ) : null}
      <p className="settings-hint">
        Plan changes, payment methods and invoices are handled securely in the Velmora portal. Agent mode is available on paid plans.
      </p>
    </Section>
  );
}

function KeysSection({ keys }: { keys: KnowledgeKeys | null }) {
  const [copied, setCopied] = useState(false);
  const has = Boolean(keys?.datasetId || keys?.apiKey);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(keys?.apiKey ?? '');
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };
  return (
    <Section title=" Agent & knowledge keys" icon={<KeyRound size={18} aria-hidden="true" />} testId="settings-keys">
      {has ? (
        <dl className="settings-values">
          <dt>Knowledge dataset</dt>
          <dd data-testid="keys-dataset">{keys?.datasetId || '—'}</dd>
          <dt>API key</dt>
          <dd data-testid="keys-api-key">
            <code>{maskedKey(keys?.apiKey)}</code>
            {keys?.apiKey ? (
              <Button variant="ghost" onClick={() => void copy()} icon={<Copy size={14} aria-hidden="true" />} data-testid="keys-copy">
                {copied ? 'Copied' : 'Copy'}
              </Button>
            ) : null}
          </dd>
          <dt>Document limit</dt>
          <dd>{keys?.maxDocuments ?? '—'}</dd>
          <dt>Agent name</dt>
          <dd>{keys?.name || 'Default agent'}</dd>
        </dl>
      ) : (
        <p data-testid="keys-none">No knowledge keys are provisioned for this account yet.</p>
      )}
      <a href={PORTAL_URL + '/ai-settings'} target="_blank" rel="noreferrer">
        Manage keys in the portal <ExternalLink size={14} aria-hidden="true" />
      </a>
      <p className="settings-hint">Keys are provisioned centrally and used server-side; they are never stored in this app.</p>
    </Section>
  );
}

const THEME_OPTIONS: { value: ThemeChoice; label: string }[] = [
  { value: 'system', label: 'Same as the system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

// This computer's look, applied at once and kept in this app's storage (not the account's).
function AppearanceSection() {
  const choice = useThemeChoice();
  return (
    <Section title="Appearance" testId="settings-appearance">
      <Choice
        label="Theme"
        value={choice}
        options={THEME_OPTIONS}
        onChange={(value) => setThemeChoice(value as ThemeChoice)}
        testId="theme-choice"
      />
    </Section>
  );
}

// The side panel counts the same figure in tokens; this says they are one and the same.
const CREDIT_NOTE = 'One AI credit is one token, the figure the usage meter in the side panel shows.';

export function SettingsScreen() {
  const {
    loading,
    banner,
    userId,
    email,
    displayName,
    setDisplayName,
    organisationId,
    usage,
    workspaceName,
    setWorkspaceName,
    description,
    setDescription,
    agentPrefs,
    setAgentPrefs,
    maxSteps,
    setMaxSteps,
    feedEnabled,
    setFeedEnabled,
    keys,
    audit,
    connection,
    busy,
    channels,
    load,
    saveProfile,
    saveWorkspace,
    saveContext,
    saveAgent,
    runConnectionTest,
    refreshAudit,
  } = useSettings();

  return (
    <section className="screen settings-screen" data-testid="screen">
      <header className="screen-top">
        <div>
          <h1 className="screen-heading screen-heading--icon" data-testid="screen-heading">
            <Gear size={22} aria-hidden="true" />
            Settings
          </h1>
          <p className="screen-subtitle">Account, workspace, agent keys and diagnostics.</p>
        </div>
        <div className="screen-actions">
          <Button
            variant="secondary"
            disabled={loading}
            onClick={() => void load()}
            icon={<RefreshCw size={16} className={loading ? 'spinner' : undefined} aria-hidden="true" />}
            data-testid="settings-reload"
          >
            {' Reload'}
          </Button>
        </div>
      </header>

      {banner ? (
        <div
          className={`settings-banner ${banner.kind === 'ok' ? 'alert alert-success' : 'alert alert-danger'}`}
          role={banner.kind === 'ok' ? 'status' : 'alert'}
          data-testid="settings-banner"
          data-kind={banner.kind}
        >
          {banner.kind === 'ok' ? <CircleCheck size={18} aria-hidden="true" /> : <TriangleAlert size={18} aria-hidden="true" />}
          <div>{banner.text}</div>
        </div>
      ) : null}

      {loading ? (
        <p className="feed-loading" data-testid="settings-loading">
          <Spinner /> Loading settings...
        </p>
      ) : (
        <div className="settings-sections">
          <Section title="Profile" testId="settings-profile">
            <TextField
              label="Display name"
              value={displayName}
              onChange={(e) => setDisplayName(e.target.value)}
              data-testid="profile-name"
            />
            <TextField label="Email" value={email} readOnly className="input--dim" data-testid="profile-email" />
            <div className="settings-row">
              <Button
                disabled={busy.profile}
                onClick={() => void saveProfile()}
                icon={busy.profile ? <Spinner /> : undefined}
                data-testid="profile-save"
              >
                Save profile
              </Button>
            </div>
          </Section>

          <PlanSection usage={usage} />

          <Section title="Workspace" testId="settings-workspace">
            {organisationId ? (
              <>
                <TextField
                  label="Workspace name"
                  value={workspaceName}
                  onChange={(e) => setWorkspaceName(e.target.value)}
                  data-testid="workspace-name"
                />
                <div className="settings-row">
                  <Button
                    disabled={busy.workspace || workspaceName.trim() === ''}
                    onClick={() => void saveWorkspace()}
                    data-testid="workspace-save"
                  >
                    Save workspace
                  </Button>
                </div>
                <TextAreaField
                  label="What does your business do?"
                  rows={4}
                  maxLength={4000}
                  placeholder="Describe your products/services, customers, key operations, and what you want Velmora to monitor."
                  value={description}
                  onChange={(e) => setDescription(e.target.value)}
                  data-testid="workspace-context"
                />
                <p className="settings-hint">
                  Used as background for relevant prompts and analysis; it is not treated as evidence for factual answers.
                </p>
                <div className="settings-row">
                  <Button
                    variant="secondary"
                    disabled={busy.workspace}
                    onClick={() => void saveContext()}
                    data-testid="workspace-context-save"
                  >
                    Save business context
                  </Button>
                </div>
              </>
            ) : (
              <p data-testid="workspace-none">
                No workspace is linked to this account.{' '}
                <a href={PORTAL_URL} target="_blank" rel="noreferrer">
                  Finish setup in the portal <ExternalLink size={14} aria-hidden="true" />
                </a>
              </p>
            )}
          </Section>

          <NotificationsSection channels={channels} userId={userId} accountEmail={email} />

          <AppearanceSection />

          <Section title=" Agent & AI Feed" icon={<Bot size={18} aria-hidden="true" />} testId="settings-agent">
            <Choice
              label="Default chat mode"
              value={String(agentPrefs.defaultMode)}
              options={MODE_OPTIONS}
              onChange={(defaultMode) => setAgentPrefs({ ...agentPrefs, defaultMode })}
              testId="agent-mode"
            />
            <p className="settings-hint">Token usage and response time are always shown under agent answers.</p>
            <TextField
              label="Maximum investigation steps"
              type="number"
              min={1}
              max={12}
              value={String(maxSteps)}
              disabled={!organisationId}
              onChange={(e) => setMaxSteps(typedSteps(e.target.value))}
              data-testid="agent-steps"
            />
            <p className="settings-hint">
              How many tool/reasoning loops the agent may run per turn (1–12). Higher values allow deeper investigations but use more
              tokens.
            </p>
            <Switch
              label="Daily AI Feed refresh"
              hint="When off, automated daily generation stops for this workspace. The manual Generate button in AI Feed still works."
              checked={feedEnabled}
              disabled={!organisationId}
              onChange={setFeedEnabled}
              testId="agent-feed"
            />
            <div className="settings-row">
              <Button
                disabled={busy.agent || !userId}
                onClick={() => void saveAgent()}
                icon={busy.agent ? <Spinner /> : undefined}
                data-testid="agent-save"
              >
                Save agent settings
              </Button>
            </div>
            {organisationId ? null : (
              <p className="settings-hint">Workspace-scoped settings (steps, AI Feed) require a linked workspace.</p>
            )}
          </Section>

          <KeysSection keys={keys} />

          <Section title=" Diagnostics" icon={<Shield size={18} aria-hidden="true" />} testId="settings-diagnostics">
            <p className="settings-hint">API base: {API_URL}</p>
            {/* Internal ids are for whoever helps with a problem; the workspace section stays in plain words. */}
            {organisationId ? (
              <p className="settings-hint">
                Workspace ID: <code data-testid="workspace-id">{organisationId}</code>
              </p>
            ) : null}
            <p className="settings-hint">Frontend build: {localTime(__VELMORA_BUILD_TIME__) || __VELMORA_BUILD_TIME__}</p>
            <div className="settings-row">
              <Button
                variant="secondary"
                disabled={busy.connection}
                onClick={() => void runConnectionTest()}
                icon={busy.connection ? <Spinner /> : undefined}
                data-testid="diagnostics-test"
              >
                Test API connection
              </Button>
            </div>
            {connection ? (
              <div className={connection.ok ? 'alert alert-success' : 'alert alert-danger'} data-testid="diagnostics-result">
                {connection.ok ? <CircleCheck size={18} aria-hidden="true" /> : <CircleX size={18} aria-hidden="true" />}
                <div>
                  {connection.text}
                  <small className="settings-time">{connection.at}</small>
                </div>
              </div>
            ) : null}
          </Section>

          <section className="settings-section" data-testid="settings-audit">
            <div className="settings-section__head">
              <div>
                <h2 className="settings-section__title">Agent action log</h2>
                <p className="settings-hint">
                  Recent imports, knowledge indexing, integration syncs, and report changes. Secret values are redacted.
                </p>
              </div>
              <Button
                variant="secondary"
                disabled={busy.audit}
                onClick={() => void refreshAudit()}
                icon={<RefreshCw size={16} className={busy.audit ? 'spinner' : undefined} aria-hidden="true" />}
                data-testid="audit-refresh"
              >
                {' Refresh'}
              </Button>
            </div>
            {audit.length === 0 ? (
              <p data-testid="audit-empty">No agent actions recorded yet.</p>
            ) : (
              <ul className="audit-list">
                {audit.map((entry, index) => (
                  <li key={entry.id ?? index} className="audit-row" data-testid="audit-row">
                    <div>
                      <span>
                        {auditActionText(entry)} · {entry.resource || 'workspace'}
                      </span>
                      <small>{entry.summary || 'Completed'}</small>
                    </div>
                    <div className="audit-row__end">
                      <span className={auditFailed(entry) ? 'pill pill--danger' : 'pill pill--ok'}>{entry.status || 'completed'}</span>
                      <small>{localTime(entry.occurred_at || entry.createdAt)}</small>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
      )}
    </section>
  );
}
