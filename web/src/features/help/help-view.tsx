// The help tab: usage tips, links to the maker's resources and the about box. It calls nothing:
// its links open in a new window, which the page's link handling gives to the shell's open.
import type { ComponentType } from 'react';
import { BugIcon, ExternalLinkIcon, HeartIcon, MessageIcon } from '../../components/account-icons';
import { BookIcon } from '../../components/icons';
import { COMMUNITY_URL, DOCS_URL, FEEDBACK_MAIL, PRIVACY_URL, SUPPORT_MAIL, TERMS_URL, WEBSITE_URL } from '../../lib/product-links';
import './help.css';

export const TIPS = [
  { title: 'Speak naturally', text: "Don't worry about perfect pronunciation. Whisper is trained on natural speech." },
  { title: 'Use a good microphone', text: 'A quality microphone dramatically improves transcription accuracy.' },
  { title: 'Minimize background noise', text: 'Find a quiet space for best results, or use a noise-canceling mic.' },
  { title: 'Try different models', text: 'Larger models are more accurate but slower. Find your balance in Settings.' },
];

export const RESOURCES: { icon: ComponentType<{ size?: number }>; title: string; text: string; href: string }[] = [
  { icon: BookIcon, title: 'Documentation', text: 'Learn how to get the most out of Talvex', href: DOCS_URL },
  { icon: MessageIcon, title: 'Community', text: 'Join our Discord community for tips and support', href: COMMUNITY_URL },
  { icon: BugIcon, title: 'Report an Issue', text: 'Found a bug? Let us know so we can fix it', href: SUPPORT_MAIL },
  { icon: HeartIcon, title: 'Feature Request', text: "Have an idea? We'd love to hear it", href: FEEDBACK_MAIL },
];

const ABOUT_LINKS = [
  { label: 'Website', href: WEBSITE_URL },
  { label: 'Privacy Policy', href: PRIVACY_URL },
  { label: 'Terms of Service', href: TERMS_URL },
];

export function HelpView() {
  return (
    <div className="help-view">
      <header>
        <h1 className="view-title">Help &amp; Support</h1>
        <p className="view-lead">Get help, learn tips, and connect with us</p>
      </header>

      <section aria-labelledby="help-tips">
        <h2 id="help-tips" className="section-label">
          Quick Tips
        </h2>
        <ul className="help-grid">
          {TIPS.map((tip) => (
            <li key={tip.title} className="card help-tip">
              <h3>{tip.title}</h3>
              <p>{tip.text}</p>
            </li>
          ))}
        </ul>
      </section>

      <section aria-labelledby="help-resources">
        <h2 id="help-resources" className="section-label">
          Resources
        </h2>
        <ul className="help-grid">
          {RESOURCES.map(({ icon: Icon, title, text, href }) => (
            <li key={title}>
              <a className="card help-resource" href={href} target="_blank" rel="noreferrer">
                <span className="help-resource-icon">
                  <Icon size={20} />
                </span>
                <span className="help-resource-text">
                  <span className="help-resource-title">{title}</span>
                  <span className="help-resource-line">{text}</span>
                </span>
                <ExternalLinkIcon className="help-resource-out" />
              </a>
            </li>
          ))}
        </ul>
      </section>

      <section className="help-about" aria-label="About">
        <div className="help-about-head">
          <img src="/icon.png" alt="Talvex" width={48} height={48} />
          <div>
            <h2>Talvex</h2>
            <p className="help-version mono">Version 1.0.0-beta</p>
          </div>
        </div>
        <p className="help-about-text">
          Voice-to-text dictation for developers. Built with whisper.cpp for speech recognition that runs on your own
          computer, and a GTK and React interface.
        </p>
        <p className="help-about-links">
          {ABOUT_LINKS.map(({ label, href }, i) => (
            <span key={label}>
              {i > 0 && <span aria-hidden="true"> • </span>}
              <a href={href} target="_blank" rel="noreferrer">
                {label}
              </a>
            </span>
          ))}
        </p>
        <p className="help-about-last">Made for developers who would rather talk than type.</p>
      </section>
    </div>
  );
}
