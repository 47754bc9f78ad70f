import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useFileDrop } from './useFileDrop';

function Area({ onFiles }: { onFiles: (files: File[]) => void }) {
  const { over, handlers } = useFileDrop(onFiles);
  return (
    <div data-testid="area" data-over={String(over)} {...handlers}>
      <span data-testid="child">inside</span>
    </div>
  );
}

const files = { types: ['Files'], files: [] as File[] };
const text = { types: ['text/plain'], files: [] as File[] };

type Step = ['enter' | 'leave' | 'drop', 'area' | 'child', typeof files];

describe('useFileDrop', () => {
  it.each<[string, Step[], string]>([
    ['entering the area', [['enter', 'area', files]], 'true'],
    [
      'moving onto a child keeps the highlight',
      [
        ['enter', 'area', files],
        ['enter', 'child', files],
        ['leave', 'area', files],
      ],
      'true',
    ],
    [
      'leaving the child and the area ends it',
      [
        ['enter', 'area', files],
        ['enter', 'child', files],
        ['leave', 'area', files],
        ['leave', 'child', files],
      ],
      'false',
    ],
    [
      'a drop ends it however deep the drag was',
      [
        ['enter', 'area', files],
        ['enter', 'child', files],
        ['drop', 'child', files],
      ],
      'false',
    ],
    ['a drag of text does not highlight', [['enter', 'area', text]], 'false'],
    [
      'a stray leave does not count below zero',
      [
        ['leave', 'area', files],
        ['enter', 'area', files],
      ],
      'true',
    ],
  ])('%s', (_name, steps, shown) => {
    render(<Area onFiles={() => {}} />);
    for (const [kind, target, dataTransfer] of steps) {
      const node = screen.getByTestId(target);
      if (kind === 'enter') fireEvent.dragEnter(node, { dataTransfer });
      else if (kind === 'leave') fireEvent.dragLeave(node, { dataTransfer });
      else fireEvent.drop(node, { dataTransfer });
    }
    expect(screen.getByTestId('area')).toHaveAttribute('data-over', shown);
  });

  it('dropped files are handed over; a drop of none, or of text, hands nothing', () => {
    const onFiles = vi.fn();
    render(<Area onFiles={onFiles} />);
    const area = screen.getByTestId('area');
    const dropped = [new File(['a'], 'a.csv'), new File(['b'], 'b.pdf')];
    fireEvent.drop(area, { dataTransfer: { types: ['Files'], files: dropped } });
    fireEvent.drop(area, { dataTransfer: { types: ['Files'], files: [] } });
    fireEvent.drop(area, { dataTransfer: { types: ['text/plain'], files: [] } });
    expect(onFiles.mock.calls).toEqual([[dropped]]);
  });
});
