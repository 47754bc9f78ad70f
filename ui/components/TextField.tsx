// Labelled one-line and multi-line inputs. The label is a real <label> tied to the control, so
// screen readers name the field and a click on the label focuses it.
import { useId, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from 'react';

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  icon?: ReactNode;
  /** Keep the label for screen readers only. */
  hideLabel?: boolean;
}

function FieldLabel({ htmlFor, label, hidden }: { htmlFor: string; label: string; hidden?: boolean }) {
  return (
    <label className={hidden ? 'visually-hidden' : 'field-label'} htmlFor={htmlFor}>
      {label}
    </label>
  );
}

export function TextField({ label, icon, hideLabel, id, className, ...rest }: TextFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  return (
    <div className="field">
      <FieldLabel htmlFor={inputId} label={label} hidden={hideLabel} />
      <div className="field-control">
        {icon ? (
          <span className="field-icon" aria-hidden="true">
            {icon}
          </span>
        ) : null}
        <input id={inputId} className={['input', className].filter(Boolean).join(' ')} {...rest} />
      </div>
    </div>
  );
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
