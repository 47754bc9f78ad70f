// The knowledge room's interface for other rooms: its screen and the upload of one file into the
// user's knowledge dataset (the chat's import card uses it).
export { KnowledgeScreen } from './KnowledgeScreen';
export { uploadKnowledgeFile, type KnowledgeUploadResult } from './uploadKnowledgeFile';
