// The data operations the chat uses (reading and profiling files, the source list, the import and
// the files other screens hand over), gathered in one place so the chat's tests can replace them together.
export {
  cancelWholeFileUpload,
  describeAttachment,
  describeProfile,
  fieldQuestion,
  fileImports,
  isImportableFile,
  listDataSources,
  profileFile,
  readTabularFile,
  type DatasetProfile,
  type DescribeOptions,
  type FieldProfile,
  type FileHandOver,
} from '../../data';

/** Of each source, the chat needs only its name and whether it holds tabular data. */
export interface DataSourceSummary {
  name: string;
  structured: boolean;
}
