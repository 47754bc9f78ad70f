// Assistant text as GitHub Flavored Markdown. Raw HTML is shown as text, and link targets keep
// only the web, mail and chat schemes (the renderer's default rule). Links open outside the window.
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';

const plugins = [remarkGfm];

const components = {
  a: ({ href, children }: { href?: string; children?: React.ReactNode }) => (
    <a href={href} target="_blank" rel="noreferrer noopener">
      {children}
    </a>
  ),
};

export function AnswerText({ text }: { text: string }) {
  return (
    <div className="answer-text">
      <Markdown remarkPlugins={plugins} components={components}>
        {text}
      </Markdown>
    </div>
  );
}
