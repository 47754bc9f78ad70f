// The integrations screen's own texts.
export const INTEGRATION_TEXTS = {
  title: 'Integrations',
  intro: 'Connect external systems the agent can query and sync.',
  askVelmora: ' Ask Velmora',
  newIntegration: ' New integration',
  loading: ' Loading integrations...',
  empty: 'No integrations configured yet. Create one to let the agent query external systems.',
  footer: ' Credentials are stored in your workspace settings and used server-side by sync jobs.',
  newTitle: 'New integration',
  editTitle: 'Edit integration',
  close: 'Close',
  cancel: 'Cancel',
  save: 'Save',
  endpoints: 'Endpoints',
  addEndpoint: ' Add endpoint',
  noEndpoints: 'No endpoints yet. Add at least one to sync data.',
  endpointsNote:
    "A data URL may be a whole address (https://…), a host and path, or a path on the token URL's host; for Google Sheets, the sheet's link or id. Test tells whether it can be read.",
  removeEndpoint: ' Remove',
  enabledCheck: 'Enabled (the agent may query this integration)',
  feedCheck: 'Show in AI Feed',
  knowledgeCheck: 'Push synced records to the knowledge base',
  untitled: 'Untitled integration',
  enabled: 'enabled',
  disabled: 'disabled',
  test: 'Test',
  testHint: 'Test the external HTTPS connection',
  fetch: 'Fetch',
  fetchHint: 'Fetch: read the records now into a data source the agent answers from',
  sync: 'Sync',
  syncHint: 'Sync to knowledge: store each record as a document the agent can search and cite',
  actionsNote:
    'Test checks the connection. Fetch reads the records into a data source for figures and charts; Sync to knowledge also stores each record as a searchable document.',
  edit: 'Edit',
  enable: 'Enable',
  disable: 'Disable',
  delete: 'Delete',
  never: 'never',
  // failures
  nameRequired: 'Give the integration a name before saving.',
  loadFailed: 'Failed to load integrations',
  saveFailed: 'Failed to save the integration',
  updateFailed: 'Failed to update the integration',
  deleteFailed: 'Failed to delete the integration',
  testFailed: 'Connection test failed',
  fetchFailed: 'Integration sync failed',
  syncFailed: 'Sync failed',
  notLoaded: 'The integration list could not be read. Refresh before changing it, so nothing stored is lost.',
} as const;

export const ASK_QUESTION =
  'Help me connect a business integration. First ask which system I use and what data I want. Guide me through the required configuration without asking me to paste secrets into the conversation; use a secure credential entry step when needed.';

export const FIELD_LABELS = {
  name: 'Name',
  type: 'Type',
  grantType: 'Authentication',
  tokenUrl: 'Token URL',
  clientId: 'Client ID',
  clientSecret: 'Client secret',
  username: 'Username',
  password: 'Password',
  apiKey: 'API key',
  scope: 'Scope',
  objective: 'AI objective (what the agent should use this data for)',
  label: 'Label',
  dataUrl: 'Data URL',
  method: 'Method',
  dataType: 'Data type',
  responsePath: 'Response path',
} as const;

export const FIELD_HINTS = {
  name: 'e.g. Sage Production',
  tokenUrl: 'https://auth.example.com/oauth/token',
  objective: 'e.g. Track sales orders and revenue',
  label: 'e.g. Sales orders',
  dataUrl: 'https://api.example.com/v1/orders',
  dataType: 'orders',
  responsePath: 'data',
} as const;

export const GRANT_LABELS = {
  none: 'No authentication',
  api_key: 'API key',
  client_credentials: 'Client credentials',
  password: 'Password',
} as const;

/** What each way of signing in needs, shown under the choice. */
export const GRANT_NOTES = {
  none: 'Requests are sent without credentials, for systems that serve their records openly.',
  api_key: 'The API key is sent as a bearer token with every request.',
  client_credentials: 'The client ID and secret are exchanged at the token URL for an access token.',
  password:
    'The username and password (and the client ID and secret, when the system issued them) are exchanged at the token URL for an access token.',
} as const;

export const deleteQuestion = (name: string) => `Delete "${name}"? This removes its configuration from your workspace.`;
