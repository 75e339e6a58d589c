/** The application version, fixed in the page when it is built. */
export const APP_VERSION = '3.5.3';
