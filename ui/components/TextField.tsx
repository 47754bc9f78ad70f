// Labelled one-line and multi-line inputs. The label is a real <label> tied to the control, so
// screen readers name the field and a click on the label focuses it. A field may carry a hint (its
// rule, said before the user submits) and an error of the form's own checking; both are tied to
// the control with aria-describedby, and the error is announced when it appears.
import { Eye, EyeOff } from 'lucide-react';
import { useId, useState, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from 'react';

export const FIELD_TEXTS = {
  showPassword: 'Show password',
  hidePassword: 'Hide password',
} as const;

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  icon?: ReactNode;
  /** Keep the label for screen readers only. */
  hideLabel?: boolean;
  /** The field's rule, shown under it from the start. */
  hint?: string;
  /** The form's own message for this field; empty or absent when the value is fine. */
  error?: string;
  /** Drawn at the right end inside the control (the password field's show/hide button). */
  trailing?: ReactNode;
}

function FieldLabel({ htmlFor, label, hidden }: { htmlFor: string; label: string; hidden?: boolean }) {
  return (
    <label className={hidden ? 'visually-hidden' : 'field-label'} htmlFor={htmlFor}>
      {label}
    </label>
  );
}

function FieldNotes({ id, hint, error, testId }: { id: string; hint?: string; error?: string; testId?: string }) {
  return (
    <>
      {hint ? (
        <p id={`${id}-hint`} className="field-hint">
          {hint}
        </p>
      ) : null}
      {/* Always present, so that a message appearing in it is announced. */}
      <p id={`${id}-error`} className="field-error" role="alert" data-testid={testId ? `${testId}-error` : undefined}>
        {error || null}
      </p>
    </>
  );
}

function describedBy(id: string, hint?: string, error?: string): string | undefined {
  const ids = [hint ? `${id}-hint` : '', error ? `${id}-error` : ''].filter(Boolean);
  return ids.length ? ids.join(' ') : undefined;
}

export function TextField({ label, icon, hideLabel, hint, error, trailing, id, className, ...rest }: TextFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const testId = (rest as { 'data-testid'?: string })['data-testid'];
  const classes = ['input', trailing ? 'input-with-trailing' : '', className].filter(Boolean).join(' ');
  return (
    <div className="field">
      <FieldLabel htmlFor={inputId} label={label} hidden={hideLabel} />
      <div className="field-control">
        {icon ? (
          <span className="field-icon" aria-hidden="true">
            {icon}
          </span>
        ) : null}
        <input
          id={inputId}
          className={classes}
          aria-invalid={error ? true : undefined}
          aria-describedby={describedBy(inputId, hint, error)}
          {...rest}
        />
        {trailing}
      </div>
      <FieldNotes id={inputId} hint={hint} error={error} testId={testId} />
    </div>
  );
}

/** A masked field with a show/hide button named for what it does. */
export function PasswordField(props: Omit<TextFieldProps, 'type' | 'trailing'>) {
  const [shown, setShown] = useState(false);
  const testId = (props as { 'data-testid'?: string })['data-testid'];
  const toggle = (
    <button
      type="button"
      className="field-trailing btn-ghost"
      aria-label={shown ? FIELD_TEXTS.hidePassword : FIELD_TEXTS.showPassword}
      title={shown ? FIELD_TEXTS.hidePassword : FIELD_TEXTS.showPassword}
      aria-pressed={shown}
      onClick={() => setShown((s) => !s)}
      data-testid={testId ? `${testId}-toggle` : undefined}
    >
      {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
    </button>
  );
  return <TextField {...props} type={shown ? 'text' : 'password'} trailing={toggle} />;
}

export interface TextAreaFieldProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  label: string;
  /** Keep the label for screen readers only. */
  hideLabel?: boolean;
}

export function TextAreaField({ label, hideLabel, id, className, ...rest }: TextAreaFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  return (
    <div className="field">
      <FieldLabel htmlFor={inputId} label={label} hidden={hideLabel} />
      <textarea id={inputId} className={['textarea', className].filter(Boolean).join(' ')} {...rest} />
    </div>
  );
}
