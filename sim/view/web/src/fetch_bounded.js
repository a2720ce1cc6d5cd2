// HTTP GET of a resource of bounded size: the body is read in chunks and refused once it passes
// `limit` bytes, so a peer cannot make the page hold more than that.

export class HttpError extends Error {
  constructor(url, status) {
    super(`${url}: HTTP ${status}`);
    this.status = status;
  }
}

export async function fetchBounded(url, limit) {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) {
    // The body of an error reply is of no use; drop it without reading.
    response.body?.cancel().catch(() => {});
    throw new HttpError(url, response.status);
  }
  const declared = Number(response.headers.get('content-length'));
  if (declared > limit) {
    response.body?.cancel().catch(() => {});
    throw new Error(`${url}: ${declared} bytes, more than ${limit}`);
  }
  const reader = response.body.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      reader.cancel().catch(() => {});
      throw new Error(`${url}: more than ${limit} bytes`);
    }
    chunks.push(value);
  }
  const body = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    body.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return body;
}

export async function fetchText(url, limit) {
  return new TextDecoder().decode(await fetchBounded(url, limit));
}
