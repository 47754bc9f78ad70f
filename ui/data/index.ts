// The data room's interface for other screens (the chat, knowledge and integrations screens):
// reading, profiling and importing files, the data-source list and the staged-files hand-off.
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
  readIntegrationList,
  updateIntegrationList,
  INTEGRATIONS_KEY,
  type IntegrationConfig,
  type IntegrationEndpoint,
  type ListOwner,
} from './integrationList';
export { parseNumberValue, parseDateValue, isBooleanValue } from './values';
export { profileFile, profileDataset, profileField, type DatasetProfile, type FieldProfile, type FieldKind, type TopValue } from './profile';
export { describeProfile, fieldQuestion, formatStatistic, guessDataDomain, type DescribeOptions } from './profileText';
export { describeAttachment, describeAttachments, fileKind, type AttachmentDescriptor, type AttachedFile, type FileKind } from './attachments';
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
export { stageFilesForChat, takeStagedFiles } from './stagedFiles';
export {
  cancelWholeFileUpload,
  currentUploads,
  subscribeUploads,
  WHOLE_FILE_TEXTS,
  type WholeFileOutcome,
  type WholeFileUpload,
} from './wholeFile';
