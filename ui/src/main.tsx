import { createRoot } from 'react-dom/client';
import { App } from './App';
import './index.css';

async function start() {
  // A development run outside the application window can stand in a fake core: `npm run dev`,
  // then open the page with ?fake.
  if (import.meta.env.DEV && new URLSearchParams(window.location.search).has('fake')) {
    const { installFakeHost } = await import('./native/fakeHost');
    installFakeHost();
  }
  createRoot(document.getElementById('root')!).render(<App />);
}

void start();
