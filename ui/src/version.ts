/** The application version, fixed in the page when it is built (from the build's configuration). */
export const APP_VERSION: string = __QUORVEL_VERSION__;
