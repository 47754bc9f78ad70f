// The one button of the interface: a variant for its weight, an optional leading icon, and the
// native element underneath so keyboard use and form submission behave as everywhere else.
import type { ButtonHTMLAttributes, ReactNode } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'link' | 'icon';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  icon?: ReactNode;
  block?: boolean;
}

export function Button({ variant = 'primary', icon, block, className, type = 'button', children, ...rest }: ButtonProps) {
  // A link-styled button sits inside running text, so it takes none of the block button's box.
  const classes = variant === 'link' ? ['btn-link'] : ['btn', `btn-${variant}`];
  if (variant === 'icon') classes.push('btn-ghost');
  if (block) classes.push('btn-block');
  if (className) classes.push(className);
  return (
    <button type={type} className={classes.join(' ')} {...rest}>
      {icon}
      {children}
    </button>
  );
}
