// What the interactive demo needs once it runs, kept out of the page's first download.
export { driver } from 'driver.js';
export { clearFlash, flashElement, waitForElement } from './demoPage';
export { demoActions, demoTourSteps } from './demoTour';
