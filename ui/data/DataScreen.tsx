// The data screen at /data: every source of the workspace with its record count and state,
// tiles and tabs to filter them, a name search, and a drop zone whose files are handed to the
// chat (this screen never imports). The list loads when the screen opens and on Refresh.
import { Database, MessageSquare, Search } from 'lucide-react';
import { useMemo, useRef, useState } from 'react';
import '../../assets/styles/data.css';
import { ErrorBox } from '../components/Alert';
import { Button } from '../components/Button';
import { ScreenHeader } from '../components/ScreenHeader';
import { Spinner } from '../components/Spinner';
import { TextField } from '../components/TextField';
import { DropZone } from './DropZone';
import { SourceRow } from './SourceRow';
import { UploadList } from './UploadList';
import { DATA_TEXTS, TILES, sourceQuestion } from './dataScreenTexts';
import { SOURCE_TABS, tabCounts, visibleSources, type SourceTab } from './sourceFilters';
import { useAskInChat } from './useAskInChat';
import { useDataSources } from './useDataSources';

const TILE_COUNT_KEY = { file: 'files', connected: 'connected', datasets: 'datasets', knowledge: 'knowledge' } as const;

export function DataScreen() {
  const { sources, loading, error, reload } = useDataSources();
  const askInChat = useAskInChat();
  const chooser = useRef<HTMLInputElement>(null);
  const [tab, setTab] = useState<SourceTab>('all');
  const [search, setSearch] = useState('');

  const counts = useMemo(() => tabCounts(sources), [sources]);
  const shown = useMemo(() => visibleSources(sources, tab, search), [sources, tab, search]);

  return (
    <section className="screen data-screen" data-testid="screen">
      <ScreenHeader
        icon={<Database size={22} aria-hidden="true" />}
        title={DATA_TEXTS.title}
        subtitle={DATA_TEXTS.intro}
        loading={loading}
        onRefresh={reload}
        refreshTestId="refresh"
      >
        <Button icon={<MessageSquare size={16} aria-hidden="true" />} onClick={() => askInChat()} data-testid="ask-velmora">
          {DATA_TEXTS.askVelmora}
        </Button>
      </ScreenHeader>

      <DropZone chooserRef={chooser} onFiles={(files) => askInChat(files)} onStartConversation={() => askInChat()} />
      <UploadList />

      {loading ? (
        <p className="data-loading" role="status" data-testid="data-loading">
          <Spinner size={16} />
          {DATA_TEXTS.loading}
        </p>
      ) : null}
      {error ? <ErrorBox testId="data-error">{error}</ErrorBox> : null}

      <div className="data-tiles">
        {TILES.map((tile) => (
          <div key={tile.key} className="data-tile" data-testid={`tile-${tile.key}`}>
            <span className="data-tile-label">{tile.label}</span>
            <span className="data-tile-count" data-testid="tile-count">
              {loading ? '—' : counts[TILE_COUNT_KEY[tile.key]].toLocaleString()}
            </span>
            <span className="data-tile-hint">{tile.hint}</span>
          </div>
        ))}
      </div>

      <div className="data-filters">
        <div className="data-tabs" role="tablist" aria-label="Source kinds">
          {SOURCE_TABS.map(({ key, label }) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={tab === key}
              className={`data-tab${tab === key ? ' data-tab-selected' : ''}`}
              onClick={() => setTab(key)}
              data-testid={`tab-${key}`}
            >
              {`${label} (${counts[key]})`}
            </button>
          ))}
        </div>
        <div className="data-search">
          <TextField
            label={DATA_TEXTS.searchLabel}
            hideLabel
            type="search"
            placeholder={DATA_TEXTS.searchPlaceholder}
            icon={<Search size={16} />}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            data-testid="source-search"
          />
        </div>
      </div>

      {shown.length > 0 ? (
        <ul className="source-list" data-testid="source-list">
          {shown.map((source) => (
            <SourceRow key={source.id} source={source} onAsk={(s) => askInChat([], sourceQuestion(s.name))} />
          ))}
        </ul>
      ) : !loading && !error ? (
        <p className="data-empty" data-testid="data-empty">
          {sources.length === 0 ? DATA_TEXTS.noSources : DATA_TEXTS.noMatch}
        </p>
      ) : null}
    </section>
  );
}
