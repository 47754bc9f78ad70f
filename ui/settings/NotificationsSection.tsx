// The " Notifications" section of the settings screen: the preferences, the server's channels,
// test messages, the Telegram chat search and the digest. View only: state and actions come from
// useNotificationChannels.
import { Bell, Mail, MessageCircle, Send } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/Spinner';
import { TextField } from '../components/TextField';
import type { Severity } from '../insights';
import { botLink, chatOptionLabel, DEFAULT_BOT_NAME, EXAMPLE_ADDRESS } from './notifications';
import { Choice, Switch } from './SettingsControls';
import type { NotificationChannels } from './useNotificationChannels';

const SEVERITY_OPTIONS = [
  { value: 'low', label: 'Low and above — everything' },
  { value: 'medium', label: 'Medium and above — recommended' },
  { value: 'high', label: 'High only — critical issues' },
] as const;

function StatusLine({ label, ready, text, testId }: { label: string; ready: boolean; text: string; testId: string }) {
  return (
    <span className={ready ? 'channel-status channel-status--ready' : 'channel-status'} data-testid={testId}>
      {label}
      {ready ? text : 'server not configured'}
    </span>
  );
}

export function NotificationsSection({
  channels,
  userId,
  accountEmail,
}: {
  channels: NotificationChannels;
  userId: string;
  accountEmail: string;
}) {
  const { prefs, status, chats, conflict, startToken, busy } = channels;
  const off = !prefs.proactive;
  const lock = busy.saving || off;
  const emailReady = status?.email === true;
  const telegramReady = status?.telegram === true;
  const botName = status?.telegramBot || DEFAULT_BOT_NAME;
  const testing = busy.testing !== null;

  return (
    <section className="settings-section" data-testid="settings-notifications">
      <div className="settings-section__head">
        <div>
          <h2 className="settings-section__title">
            <Bell size={18} aria-hidden="true" /> Notifications
          </h2>
          <p className="settings-hint">Velmora checks for new insights and pushes them to the channels you choose.</p>
        </div>
        {status ? (
          <div className="channel-statuses">
            <StatusLine label="Email: " ready={status.email} text="ready" testId="status-email" />
            <StatusLine label="Telegram: " ready={status.telegram} text={status.telegramBot || 'ready'} testId="status-telegram" />
          </div>
        ) : null}
      </div>

      <Switch
        label="Proactive insights and alerts"
        hint="The agent polls for new insights in the background."
        checked={prefs.proactive}
        disabled={busy.saving}
        onChange={(proactive) => void channels.save({ ...prefs, proactive })}
        testId="notify-proactive"
      />
      <Switch
        label="Desktop notifications"
        hint="Show a native notification when the agent finds something important."
        checked={prefs.native}
        disabled={lock}
        onChange={(native) => void channels.save({ ...prefs, native })}
        testId="notify-native"
      />
      <Choice
        label="Minimum severity"
        value={prefs.minSeverity}
        options={SEVERITY_OPTIONS}
        disabled={lock}
        onChange={(value) => void channels.save({ ...prefs, minSeverity: value as Severity })}
        testId="notify-severity"
      />

      <div className="settings-block">
        <div className="settings-block__head">
          <span className="settings-block__title">
            <Mail size={16} aria-hidden="true" /> Email
          </span>
          <Switch
            label="Enabled"
            checked={prefs.email.enabled}
            disabled={lock}
            onChange={(enabled) => void channels.save({ ...prefs, email: { ...prefs.email, enabled } })}
            testId="notify-email-enabled"
          />
        </div>
        <TextField
          label="Email address"
          type="email"
          value={prefs.email.address}
          placeholder={accountEmail || EXAMPLE_ADDRESS}
          disabled={!prefs.email.enabled}
          onChange={(e) => channels.edit({ ...prefs, email: { ...prefs.email, address: e.target.value } })}
          data-testid="notify-email-address"
        />
        <div className="settings-row">
          <Button
            variant="secondary"
            disabled={!prefs.email.enabled || testing || !emailReady}
            onClick={() => void channels.test('email')}
            icon={busy.testing === 'email' ? <Spinner /> : <Send size={16} aria-hidden="true" />}
            data-testid="notify-email-test"
          >
            Send test email
          </Button>
          {status && !emailReady ? <span className="settings-note--amber">SMTP is not configured on the API server.</span> : null}
        </div>
      </div>

      <div className="settings-block">
        <div className="settings-block__head">
          <span className="settings-block__title">
            <MessageCircle size={16} aria-hidden="true" /> Telegram
          </span>
          <Switch
            label="Enabled"
            checked={prefs.telegram.enabled}
            disabled={lock}
            onChange={(enabled) => void channels.save({ ...prefs, telegram: { ...prefs.telegram, enabled } })}
            testId="notify-telegram-enabled"
          />
        </div>
        <p className="settings-hint">
          1. Open{' '}
          <a href={botLink(botName, startToken)} target="_blank" rel="noreferrer" data-testid="notify-bot-link">
            {botName}
          </a>{' '}
          in Telegram and press <strong>Start</strong>. 2. Click <strong>Find my chat</strong>.
        </p>
        <div className="settings-row settings-row--field">
          <TextField
            label="Telegram chat ID"
            hideLabel
            value={prefs.telegram.chatId}
            placeholder="Telegram chat ID"
            disabled={!prefs.telegram.enabled}
            onChange={(e) => channels.edit({ ...prefs, telegram: { ...prefs.telegram, chatId: e.target.value } })}
            data-testid="notify-chat-id"
          />
          <Button
            variant="secondary"
            disabled={busy.finding || !telegramReady}
            onClick={() => void channels.findChat()}
            icon={busy.finding ? <Spinner /> : undefined}
            data-testid="notify-find-chat"
          >
            Find my chat
          </Button>
        </div>
        {conflict ? (
          <div className="warning-box" data-testid="notify-conflict">
            <p>
              The notification bot is currently attached to another integration. Switching it to Velmora removes that webhook so the agent
              can read your chat.
            </p>
            <Button
              variant="secondary"
              disabled={busy.relinking}
              onClick={() => void channels.relink()}
              icon={busy.relinking ? <Spinner /> : undefined}
              data-testid="notify-relink"
            >
              Use this bot for Velmora notifications
            </Button>
          </div>
        ) : null}
        {chats.length > 1 ? (
          <Choice
            label="Telegram chat"
            value={prefs.telegram.chatId}
            options={[
              { value: '', label: 'Choose a Telegram chat…' },
              ...chats.map((chat) => ({ value: chat.id, label: chatOptionLabel(chat) })),
            ]}
            onChange={channels.pickChat}
            testId="notify-chat-choice"
          />
        ) : null}
        <div className="settings-row">
          <Button
            variant="secondary"
            disabled={!prefs.telegram.enabled || !prefs.telegram.chatId || testing || !telegramReady}
            onClick={() => void channels.test('telegram')}
            icon={busy.testing === 'telegram' ? <Spinner /> : <Send size={16} aria-hidden="true" />}
            data-testid="notify-telegram-test"
          >
            Send test message
          </Button>
          {status && !telegramReady ? (
            <span className="settings-note--amber">The bot token is not configured on the API server.</span>
          ) : null}
        </div>
      </div>

      <div className="settings-block settings-row">
        <Button
          disabled={busy.saving || !userId}
          onClick={() => void channels.save(prefs)}
          icon={busy.saving ? <Spinner /> : undefined}
          data-testid="notify-save"
        >
          Save notification settings
        </Button>
        <Button
          variant="secondary"
          title="Send today's unsent insights now"
          disabled={busy.digest || !userId || off}
          onClick={() => void channels.digest()}
          icon={busy.digest ? <Spinner /> : <Bell size={16} aria-hidden="true" />}
          data-testid="notify-digest"
        >
          Send digest now
        </Button>
      </div>
    </section>
  );
}
