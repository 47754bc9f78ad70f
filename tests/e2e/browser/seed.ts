// Seeding for the browser tests that need a workspace's data: the page's own data modules run in
// this Node process against the same server (signed in as the test user through the fallback
// cookie), so what they write is exactly what the page would write. The modules read their
// endpoint settings from a build-time constant; here it is set as a global before they load.
import type { BrowserRun } from './globalSetup';

type DataModules = {
  importFileAsDataSource: typeof import('../../../ui/data/importFile').importFileAsDataSource;
  signIn(email: string, password: string): Promise<void>;
};

let loaded: Promise<DataModules> | null = null;

/** The data modules, compiled against the run's endpoints. */
export function dataModules(run: BrowserRun): Promise<DataModules> {
  (globalThis as { __VELMORA_ENDPOINTS__?: unknown }).__VELMORA_ENDPOINTS__ = run.endpoints;
  loaded ??= (async () => {
    const [{ importFileAsDataSource }, appwrite, api, workspace] = await Promise.all([
      import('../../../ui/data/importFile'),
      import('../../../ui/services/appwrite'),
      import('../../../ui/services/api'),
      import('../../../ui/services/workspace'),
    ]);
    return {
      importFileAsDataSource,
      async signIn(email: string, password: string) {
        await appwrite.createEmailSession(email, password);
        api.clearAuthCache();
        workspace.resetWorkspaceIdentity();
      },
    };
  })();
  return loaded;
}

/** A CSV file of `rows` data rows. */
export function csvFile(name: string, rows: number): File {
  const lines = ['order_id,region,amount,ordered_on'];
  for (let i = 0; i < rows; i++)
    lines.push(`${i + 1},${['north', 'south', 'east'][i % 3]},${(i * 2.5).toFixed(2)},2024-03-${String((i % 28) + 1).padStart(2, '0')}`);
  return new File([`${lines.join('\n')}\n`], name, { type: 'text/csv' });
}
