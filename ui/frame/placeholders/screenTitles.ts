// Headings of the working screens, shown by their stand-ins until each screen is built.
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
