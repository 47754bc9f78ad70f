// The settings screen's state and actions: everything it loads when it opens and on Reload, the
// fields the user edits, one busy flag per section, the banner with the last outcome, and the
// saves, the connection test and the action log refresh. Results that arrive after the screen
// closed are dropped. Page thread.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AiUsage } from '../insights';
import { COLLECTIONS, updateDocument } from '../services/appwrite';
import { errorMessage } from '../services/values';
import { organisationIdFor } from '../services/workspace';
import type { Banner } from './notifications';
import {
  fetchAgentPreferences,
  fetchAudit,
  fetchKnowledgeKeys,
  fetchProfile,
  fetchUsage,
  fetchWorkspaceName,
  fetchWorkspaceSettings,
  saveAgentSettings,
  saveBusinessContext,
  saveProfileName,
  SETTINGS_TEXTS,
  testConnection,
  workspaceFailureText,
  type AgentPreferences,
  type AuditEntry,
  type ConnectionResult,
  type KnowledgeKeys,
} from './settingsModel';
import { useNotificationChannels } from './useNotificationChannels';

export type Busy = 'profile' | 'workspace' | 'agent' | 'connection' | 'audit';

export function useSettings() {
  const [loading, setLoading] = useState(true);
  const [banner, setBannerState] = useState<Banner | null>(null);
  const [userId, setUserId] = useState('');
  const [email, setEmail] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [organisationId, setOrganisationId] = useState<string | undefined>();
  const [usage, setUsage] = useState<AiUsage | null>(null);
  const [workspaceName, setWorkspaceName] = useState('');
  const [description, setDescription] = useState('');
  const [agentPrefs, setAgentPrefs] = useState<AgentPreferences>({ defaultMode: 'agent' });
  const [maxSteps, setMaxSteps] = useState(6);
  const [feedEnabled, setFeedEnabled] = useState(true);
  const [keys, setKeys] = useState<KnowledgeKeys | null>(null);
  const [audit, setAudit] = useState<AuditEntry[]>([]);
  const [connection, setConnection] = useState<ConnectionResult | null>(null);
  const [busy, setBusyState] = useState<Record<Busy, boolean>>({
    profile: false,
    workspace: false,
    agent: false,
    connection: false,
    audit: false,
  });
  const mounted = useRef(true);
  const setBanner = useCallback((next: Banner | null) => {
    if (mounted.current) setBannerState(next);
  }, []);
  const setBusy = (flag: Busy, value: boolean) => {
    if (mounted.current) setBusyState((current) => ({ ...current, [flag]: value }));
  };
  const channels = useNotificationChannels(setBanner);
  const loadChannels = channels.load;

  const load = useCallback(async () => {
    setLoading(true);
    setBanner(null);
    try {
      const account = await fetchProfile();
      setUserId(account.$id);
      setEmail(account.email);
      setDisplayName(account.name ?? '');
      const org = (await organisationIdFor(account.$id)) || undefined;
      setOrganisationId(org);
      setUsage(org ? await fetchUsage(org) : null);
      if (org) {
        setWorkspaceName(await fetchWorkspaceName(org));
      }
      const workspace = org ? await fetchWorkspaceSettings(org) : null;
      setDescription(workspace?.description ?? '');
      await loadChannels(account.$id, org);
      setAgentPrefs(await fetchAgentPreferences(account.$id));
      if (workspace) {
        setMaxSteps(workspace.maxSteps);
        setFeedEnabled(workspace.feedEnabled);
      }
      setKeys(await fetchKnowledgeKeys(account.$id));
      setAudit(org ? await fetchAudit().catch(() => []) : []);
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, SETTINGS_TEXTS.loadFailed) });
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [loadChannels, setBanner]);

  useEffect(() => {
    mounted.current = true;
    // Started after the effect, so the first render's state is not replaced inside it.
    void Promise.resolve().then(load);
    return () => {
      mounted.current = false;
    };
  }, [load]);

  const run = async (flag: Busy, action: () => Promise<string>, fallback: (err: unknown) => string) => {
    setBusy(flag, true);
    setBanner(null);
    try {
      setBanner({ kind: 'ok', text: await action() });
    } catch (err) {
      setBanner({ kind: 'error', text: fallback(err) });
    } finally {
      setBusy(flag, false);
    }
  };

  const saveProfile = () =>
    run(
      'profile',
      async () => {
        const name = displayName.trim() || email.split('@')[0];
        const stored = await saveProfileName(name);
        if (mounted.current) setDisplayName(stored);
        return SETTINGS_TEXTS.profileSaved;
      },
      (err) => errorMessage(err, SETTINGS_TEXTS.profileFailed),
    );

  const saveWorkspace = () =>
    run(
      'workspace',
      async () => {
        await updateDocument(COLLECTIONS.organisations, organisationId ?? '', { name: workspaceName.trim() });
        return SETTINGS_TEXTS.workspaceSaved;
      },
      workspaceFailureText,
    );

  const saveContext = () =>
    run(
      'workspace',
      async () => {
        await saveBusinessContext(organisationId ?? '', workspaceName, description);
        return SETTINGS_TEXTS.contextSaved;
      },
      (err) => errorMessage(err, SETTINGS_TEXTS.contextFailed),
    );

  const saveAgent = () =>
    run(
      'agent',
      async () => {
        const stored = await saveAgentSettings(userId, organisationId, agentPrefs, maxSteps, feedEnabled);
        if (stored !== undefined && mounted.current) setMaxSteps(stored);
        return SETTINGS_TEXTS.agentSaved;
      },
      (err) => errorMessage(err, SETTINGS_TEXTS.agentFailed),
    );

  const runConnectionTest = async () => {
    setBusy('connection', true);
    const result = await testConnection();
    if (mounted.current) setConnection(result);
    setBusy('connection', false);
  };

  const refreshAudit = async () => {
    setBusy('audit', true);
    try {
      const entries = await fetchAudit();
      if (mounted.current) setAudit(entries);
    } catch (err) {
      setBanner({ kind: 'error', text: errorMessage(err, SETTINGS_TEXTS.auditFailed) });
    } finally {
      setBusy('audit', false);
    }
  };

  return {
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
  };
}
