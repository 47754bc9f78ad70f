// The product mark. Pass `alt` where the logo names the product; leave it empty where the name is
// written right beside it, so screen readers do not read it twice.
import logoUrl from '../../assets/icons/logo.svg';

export function Logo({ size = 32, alt = '' }: { size?: number; alt?: string }) {
  return <img className="logo" src={logoUrl} width={size} height={size} alt={alt} />;
}
