// Drives the independent age implementation from the npm test dependencies.
// Usage: node age_peer.mjs DEPS_DIR keygen IDENTITY_OUT RECIPIENT_OUT
//        node age_peer.mjs DEPS_DIR decrypt IDENTITY_FILE IN OUT
//        node age_peer.mjs DEPS_DIR encrypt RECIPIENT_FILE IN OUT
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [deps, mode, a, b, c] = process.argv.slice(2);
const age = await import(pathToFileURL(join(deps, "node_modules", "age-encryption", "dist", "index.js")).href);

if (mode === "keygen") {
  const identity = await age.generateHybridIdentity();
  writeFileSync(a, identity);
  writeFileSync(b, await age.identityToRecipient(identity));
} else if (mode === "decrypt") {
  const d = new age.Decrypter();
  d.addIdentity(readFileSync(a, "utf8").trim());
  writeFileSync(c, await d.decrypt(readFileSync(b)));
} else if (mode === "encrypt") {
  const e = new age.Encrypter();
  e.addRecipient(readFileSync(a, "utf8").trim());
  writeFileSync(c, await e.encrypt(readFileSync(b)));
} else {
  console.error("unknown mode");
  process.exit(2);
}
