// A real S3-compatible object store on loopback for the upload tests.
//   node upload_s3_peer.mjs DEPS serve CERT KEY DIR BUCKET   prints the port, serves until stdin closes
//   node upload_s3_peer.mjs DEPS presign PORT BUCKET KEY LENGTH   prints a pre-signed PUT URL
//   node upload_s3_peer.mjs DEPS get PORT BUCKET KEY OUT           writes the stored object to OUT
import { createRequire } from "node:module";
import { join } from "node:path";
import { readFileSync, writeFileSync } from "node:fs";

// The SDK must not read this machine's own configuration or ask any metadata service.
process.env.AWS_CONFIG_FILE = "/dev/null";
process.env.AWS_SHARED_CREDENTIALS_FILE = "/dev/null";
process.env.AWS_EC2_METADATA_DISABLED = "true";

const [deps, mode, ...args] = process.argv.slice(2);
const require = createRequire(join(deps, "package.json"));
const credentials = { accessKeyId: "S3RVER", secretAccessKey: "S3RVER" };

if (mode === "serve") {
  const S3rver = require("s3rver");
  const [cert, key, directory, bucket] = args;
  const server = new S3rver({
    port: 0, address: "127.0.0.1", silent: true, directory,
    cert: readFileSync(cert), key: readFileSync(key),
    serviceEndpoint: "localhost", vhostBuckets: true,
    configureBuckets: [{ name: bucket }],
  });
  const { port } = await server.run();
  process.stdout.write(`${port}\n`);
  process.stdin.resume();
  process.stdin.on("end", async () => { await server.close(); process.exit(0); });
} else if (mode === "presign") {
  const { S3Client, PutObjectCommand } = require("@aws-sdk/client-s3");
  const { getSignedUrl } = require("@aws-sdk/s3-request-presigner");
  const [, bucket, key, length] = args;
  // Signed for the store's public name without a port, as a real endpoint is.
  const client = new S3Client({ region: "us-east-1", endpoint: "https://s3.localhost", forcePathStyle: false, credentials, requestChecksumCalculation: "WHEN_REQUIRED" });
  const url = await getSignedUrl(client, new PutObjectCommand({ Bucket: bucket, Key: key, ContentLength: Number(length) }), { expiresIn: 600 });
  process.stdout.write(url + "\n");
} else if (mode === "get") {
  const { S3Client, GetObjectCommand } = require("@aws-sdk/client-s3");
  const [port, bucket, key, out] = args;
  const client = new S3Client({ region: "us-east-1", endpoint: `https://localhost:${port}`, forcePathStyle: true, credentials });
  const res = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key }));
  writeFileSync(out, Buffer.from(await res.Body.transformToByteArray()));
} else {
  console.error("unknown mode");
  process.exit(2);
}
