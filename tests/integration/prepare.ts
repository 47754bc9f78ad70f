// Reserves free loopback ports and writes the endpoint settings for them, before any server
// starts, so the service modules can be compiled against a server that globalSetup starts next.
// Usage: tsx tests/integration/prepare.ts <endpoints file>
import { writeFileSync } from 'node:fs';
import { endpointsForPorts, reservePorts } from '../support/stack';

const file = process.argv[2];
if (!file) {
  console.error('usage: prepare.ts <endpoints file>');
  process.exit(2);
}
const ports = await reservePorts();
writeFileSync(file, JSON.stringify(endpointsForPorts(ports), null, 2));
