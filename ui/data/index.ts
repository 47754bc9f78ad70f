// The data room's interface for other screens (the chat, knowledge and integrations screens):
// its screen; reading, profiling and importing files, the data-source list and the files handed
// to the chat.
export { detectDelimiter, parseCsv, type Delimiter } from './csv';
export { isImportableFile, isSpreadsheetFile, sourceNameOf } from './fileNames';
export { readTabularFile, BINARY_FILE_MESSAGE, type ParsedTable, type NamedBlob } from './tabular';
export {
  importFileAsDataSource,
  storeIntegrationData,
  isRateLimited,
  ImportError,
  IMPORT_MESSAGES,
  MAX_STORED_ROWS,
  type ImportResult,
  type ImportOptions,
} from './importFile';
export {
  isImportedFile,
  readIntegrationList,
  updateIntegrationList,
  writeIntegrationList,
  INTEGRATIONS_KEY,
  type IntegrationConfig,
  type IntegrationEndpoint,
  type ListOwner,
} from './integrationList';
export { parseNumberValue, parseDateValue, isBooleanValue } from './values';
export {
  profileFile,
  profileDataset,
  profileField,
  type DatasetProfile,
  type FieldProfile,
  type FieldKind,
  type TopValue,
} from './profile';
export { describeProfile, fieldQuestion, formatStatistic, guessDataDomain, type DescribeOptions } from './profileText';
export {
  describeAttachment,
  describeAttachments,
  fileKind,
  type AttachmentDescriptor,
  type AttachedFile,
  type FileKind,
} from './attachments';
export {
  listDataSources,
  listKnowledgeDatasets,
  listKnowledgeDocuments,
  normaliseSourceName,
  type DataSource,
  type KnowledgeDataset,
  type KnowledgeDocument,
  type SourceCategory,
} from './dataSources';
export { DataScreen } from './DataScreen';
export { FileHandOver, FileHandOverProvider, useFileHandOver } from './fileHandOver';
export {
  ASK_ONLY_QUESTION,
  CHOOSE_USE,
  IMPORT_FAILED,
  KNOWLEDGE_FAILED,
  NOTHING_IMPORTED,
  PROFILE_FAILED,
  cardHasProfile,
  failureMessage,
  fileImports,
  openCard,
  withExisting,
  withProfiles,
  withReplace,
  withoutFile,
  type FileImports,
  type ImportIntent,
  type ImportOperations,
  type ImportOutcome,
  type ImportProgress,
  type ImportedItem,
  type PendingFile,
  type PendingImport,
} from './fileImport';
export {
  cancelWholeFileUpload,
  currentUploads,
  subscribeUploads,
  WHOLE_FILE_TEXTS,
  type WholeFileOutcome,
  type WholeFileUpload,
} from './wholeFile';
