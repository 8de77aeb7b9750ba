import { render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { HelpView } from './help-view';

describe('HelpView', () => {
  it('shows the tips, the resource links for a new window and the about box, and calls nothing', () => {
    const bridge = new FakeBridge().install();
    render(<HelpView />);
    expect(screen.getByRole('heading', { name: 'Help & Support' })).toBeTruthy();
    expect(screen.getByText('Get help, learn tips, and connect with us')).toBeTruthy();

    const tips = screen.getByRole('region', { name: 'Quick Tips' });
    expect(within(tips).getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Speak naturally',
      'Use a good microphone',
      'Minimize background noise',
      'Try different models',
    ]);
    expect(within(tips).getByText("Don't worry about perfect pronunciation. Whisper is trained on natural speech.")).toBeTruthy();

    const resources = within(screen.getByRole('region', { name: 'Resources' })).getAllByRole('link') as HTMLAnchorElement[];
    expect(resources.map((a) => [a.textContent, a.target, a.protocol])).toEqual([
      ['DocumentationLearn how to get the most out of Talvex', '_blank', 'https:'],
      ['CommunityJoin our Discord community for tips and support', '_blank', 'https:'],
      ['Report an IssueFound a bug? Let us know so we can fix it', '_blank', 'mailto:'],
      ["Feature RequestHave an idea? We'd love to hear it", '_blank', 'mailto:'],
    ]);
    expect(new URL(resources[0].href).pathname).toBe('/docs');
    expect(resources[2].href).not.toBe(resources[3].href);

    const about = screen.getByRole('region', { name: 'About' });
    expect(within(about).getByRole('img', { name: 'Talvex' }).getAttribute('width')).toBe('48');
    expect(within(about).getByText('Version 1.0.0-beta')).toBeTruthy();
    expect(within(about).getByText(/^Voice-to-text dictation for developers\. .*whisper\.cpp/)).toBeTruthy();
    const links = within(about).getAllByRole('link') as HTMLAnchorElement[];
    expect(links.map((a) => [a.textContent, a.target, new URL(a.href).pathname])).toEqual([
      ['Website', '_blank', '/'],
      ['Privacy Policy', '_blank', '/privacy'],
      ['Terms of Service', '_blank', '/terms'],
    ]);
    expect(about.textContent).toContain('Website • Privacy Policy • Terms of Service');
    expect(bridge.calls).toEqual([]);
  });
});
