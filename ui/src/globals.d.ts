/** The application version, put in by the page's build (vite.config.ts). */
declare const __QUORVEL_VERSION__: string;
