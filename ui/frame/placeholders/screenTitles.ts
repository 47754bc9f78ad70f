// Headings of the working screens, shown by their stand-ins until each screen is built, and the one
// sentence each stand-in gives under its heading about what the screen will hold.
export const SCREEN_TITLES = {
  chat: 'New Chat',
  conversation: 'Conversation',
  feed: 'AI Feed',
  sessions: 'History',
  data: 'Data',
  integrations: 'Integrations',
  knowledge: 'Knowledge',
  reports: 'Reports',
  settings: 'Settings',
} as const;

export const SCREEN_SUMMARIES: Readonly<Record<string, string>> = {
  [SCREEN_TITLES.chat]: 'Ask Velmora about your business data here; the answers come with tables, charts and sources.',
  [SCREEN_TITLES.conversation]: 'A stored conversation with Velmora will open here, ready to continue.',
  [SCREEN_TITLES.feed]: 'Findings that Velmora spots in your live data will be listed here, newest first.',
  [SCREEN_TITLES.sessions]: 'Your earlier conversations will be listed here, to reopen, rename or delete.',
  [SCREEN_TITLES.data]: 'The files and data sources Velmora can read will be managed here.',
  [SCREEN_TITLES.integrations]: 'Connections to your business systems will be set up and synced here.',
  [SCREEN_TITLES.knowledge]: 'The documents and notes Velmora draws on will be kept here.',
  [SCREEN_TITLES.reports]: 'Reports built from your conversations will be kept and shared here.',
  [SCREEN_TITLES.settings]: 'Your workspace, notifications and plan will be set here.',
};
