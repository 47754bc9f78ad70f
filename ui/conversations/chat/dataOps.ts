// The data operations the chat uses (reading, profiling and importing files, the source list, the
// staged-files hand-off), gathered in one place so the chat's tests can replace them together.
export {
  cancelWholeFileUpload,
  describeAttachment,
  describeProfile,
  fieldQuestion,
  importFileAsDataSource,
  isImportableFile,
  listDataSources,
  profileFile,
  readTabularFile,
  sourceNameOf,
  stageFilesForChat,
  takeStagedFiles,
  type DatasetProfile,
  type DescribeOptions,
  type FieldProfile,
  type ImportResult,
} from '../../data';

/** Of each source, the chat needs only its name and whether it holds tabular data. */
export interface DataSourceSummary {
  name: string;
  structured: boolean;
}
