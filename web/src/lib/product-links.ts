// Addresses of the maker's web site, community server and mail boxes: configuration values of
// the product, opened outside the application page (the system browser or mail program).
export const WEBSITE_URL = 'https://talvex.invalid';
export const TERMS_URL = `${WEBSITE_URL}/terms`;
export const PRIVACY_URL = `${WEBSITE_URL}/privacy`;
export const DOCS_URL = `${WEBSITE_URL}/docs`;
export const COMMUNITY_URL = 'https://discord.gg/talvex';
export const SUPPORT_MAIL = 'mailto:support@talvex.invalid';
export const FEEDBACK_MAIL = 'mailto:feedback@talvex.invalid';
