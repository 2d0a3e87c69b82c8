// consumer.ts - a program using the package as its declarations describe
// it; web/test.sh type-checks it with tsc --strict in the scratch project,
// so that declarations that do not match their use fail the test.
import { decode, documents, identify, toRGBA, PntgError, Status, WIDTH, HEIGHT, type Identity } from 'vs-pntg';

export async function show(bytes: Uint8Array, name: string): Promise<string> {
  const id: Identity = await identify(bytes, { name });
  if (!id.macpaint) return id.reason;
  try {
    const { rows, identity } = await decode(bytes, { name });
    const rgba: Uint8ClampedArray = toRGBA(rows);
    const { data, width, height } = await decode(bytes.buffer, { output: 'rgba' });
    const same: boolean = data.length === rgba.length && width === WIDTH && height === HEIGHT;
    return `${identity.container} ${identity.version ?? 'no header'} ${same}`;
  } catch (e) {
    if (e instanceof PntgError && e.status === Status.CONTAINER) {
      const paths: string[] = [];
      for await (const d of documents(bytes, { name })) paths.push(d.path + (d.rows ? '' : ': ' + d.error));
      return paths.join('\n');
    }
    if (e instanceof PntgError) {
      const line: string = e.message;
      return `${e.status} ${line} ${e.identity?.reason ?? ''}`;
    }
    throw e;
  }
}
