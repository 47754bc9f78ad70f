// The conversations room's interface for other rooms: the chat and history screens, and the answer
// drawing the report viewer shares (Markdown with its link and image rules, rich answer blocks).
export { ChatScreen } from './chat/ChatScreen';
export { SessionsScreen } from './SessionsScreen';
export { MarkdownDocument } from './markdownView';
export { RichBlocks } from './RichBlocks';
