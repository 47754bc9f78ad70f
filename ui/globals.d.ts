// Build-time constants injected by ui/vite.config.ts from config/endpoints.json.
declare const __VELMORA_ENDPOINTS__: {
  API_URL: string;
  APPWRITE_ENDPOINT: string;
  APPWRITE_PROJECT_ID: string;
  APPWRITE_DATABASE_ID: string;
  PORTAL_URL: string;
  RECAPTCHA_SITE_KEY: string;
};
declare const __VELMORA_VERSION__: string;
/** When the page was built, ISO 8601 UTC. */
declare const __VELMORA_BUILD_TIME__: string;
