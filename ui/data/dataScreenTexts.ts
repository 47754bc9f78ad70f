// The data screen's own texts.
export const DATA_TEXTS = {
  title: 'Data',
  intro: 'View and explore workspace sources. Ask Velmora in chat to add, connect, or investigate data.',
  askVelmora: 'Ask Velmora',
  dropTitle: 'Discuss a new data source with Velmora',
  dropBody:
    'Drop or choose files to stage them in chat. Velmora will show the fields it found and ask whether to import for Analytics, AI Knowledge, or both. This page does not import files directly.',
  startConversation: 'Start a data conversation',
  chooseFiles: 'Choose files',
  loading: 'Loading live data sources...',
  loadFailed: 'Failed to load your data sources',
  searchPlaceholder: 'Search sources...',
  searchLabel: 'Search sources',
  noSources: 'No data sources yet. Start a chat and Velmora will guide you through adding one.',
  noMatch: 'No sources match this view.',
  askAboutIt: 'Ask about it',
  portalLink: 'Open source details in portal',
  availableToAi: 'Available to AI',
  inAiFeed: 'In AI Feed',
  ai: 'AI',
  analytics: 'Analytics',
  accept: '.csv,.xlsx,.xls,.pdf,.doc,.docx,.txt,.md,.json',
} as const;

export const TILES = [
  { key: 'file', label: 'Files', hint: 'Spreadsheets & documents' },
  { key: 'connected', label: 'Connected', hint: 'External systems' },
  { key: 'datasets', label: 'Datasets', hint: 'With stored records' },
  { key: 'knowledge', label: 'Knowledge', hint: 'Documents available to AI' },
] as const;

export const CATEGORY_LABELS: Record<string, string> = {
  file: 'File',
  connected: 'Connected',
  dataset: 'Dataset',
  knowledge: 'Knowledge',
};

/** The question sent to the chat for files or for nothing at all. */
export function defaultQuestion(fileNames: readonly string[]): string {
  return fileNames.length > 0
    ? `Summarise ${fileNames.join(', ')} and highlight what stands out. Do not print the dataset.`
    : 'Help me add or connect a data source. Ask what kind of data I have and guide me through the next step in chat.';
}

export function sourceQuestion(name: string): string {
  return `Tell me about the data source "${name}". What can I ask about it, and can you summarize its schema and available records?`;
}
