// The benchmark's input: a 12-column CSV of about 20 MB with numbers, dates and text (some
// quoted, with commas inside), made from a fixed seed so every run measures the same text.
export function benchmarkCsv(targetBytes = 20 * 1024 * 1024): string {
  let seed = 42;
  const next = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };
  const regions = ['north', 'south', 'east', 'west', 'central'];
  const products = ['Widget', 'Gadget, large', 'Doohickey', 'Sprocket "S"', 'Gizmo'];
  const parts: string[] = ['order_id,order_date,ship_date,customer,region,product,quantity,unit_price,discount,total,paid,note'];
  let size = parts[0].length + 1;
  for (let i = 0; size < targetBytes; i++) {
    const day = (next() % 28) + 1;
    const month = (next() % 12) + 1;
    const quantity = (next() % 40) + 1;
    const price = (next() % 10000) / 100;
    const discount = next() % 5 === 0 ? '(5.00)' : '0';
    const product = products[next() % products.length];
    const line = [
      String(100000 + i),
      `2024-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`,
      `${month}/${day}/2024`,
      `Customer ${next() % 5000}`,
      regions[next() % regions.length],
      product.includes(',') || product.includes('"') ? `"${product.replace(/"/g, '""')}"` : product,
      String(quantity),
      price.toFixed(2),
      discount,
      `$${(quantity * price).toFixed(2)}`,
      next() % 2 ? 'yes' : 'no',
      next() % 7 === 0 ? '' : `note ${next() % 100000} about this order`,
    ].join(',');
    parts.push(line);
    size += line.length + 1;
  }
  return parts.join('\n') + '\n';
}
