// Types of the vs-pntg package: MacPaint (PNTG) pictures read by the vs_pntg
// filter and host core, compiled to WebAssembly.

/** Pixels in a row (576), rows in a picture (720), bytes in a row (72). */
export declare const WIDTH: 576;
export declare const HEIGHT: 720;
export declare const ROW_BYTES: 72;

/** The host core's status numbers. */
export declare const Status: Readonly<{
  OK: 0;
  ARGUMENT: 1;
  MEMORY: 2;
  NOT_MACPAINT: 3;
  TOO_LARGE: 4;
  DAMAGED: 5;
  SIDECAR: 6;
  FILTER: 7;
  IO: 8;
  CONTAINER: 9;
  NOT_CONTAINER: 10;
}>;

/** The host core's name of a wrapping. */
export type Container =
  | 'none'
  | 'raw'
  | 'macbinary1'
  | 'macbinary2'
  | 'macbinary3'
  | 'applesingle'
  | 'appledouble'
  | 'binhex'
  | 'raw+appledouble'
  | 'volume'
  | 'archive';

/** What identification (and then the reading) found out about a file. */
export interface Identity {
  /** The name given, or null. */
  file: string | null;
  macpaint: boolean;
  /** The wrapping; in documents() records of a disk image or archive, the file it lies in. */
  container: Container | string;
  /** In documents() records of a disk image or archive: the document's wrapping. */
  wrapping?: Container;
  /** In documents() records: the document's path inside, and its volume. */
  member?: string;
  volume?: string | null;
  /** How sure, 0 (surely not) to 100 (surely so). */
  score: number;
  /** One line: what the file is, or why it cannot be read. */
  reason: string;
  /** The Mac file name, type and creator, when the file keeps them. */
  name: string | null;
  type: string | null;
  creator: string | null;
  /** ISO 8601; without a zone when it is the writer's local time. */
  created: string | null;
  modified: string | null;
  /** The MacPaint header's version field, or null when none was read. */
  version: number | null;
  /** Rows re-cut because packets ran across row ends. */
  realigned_rows: number;
  /** The first row (1 to 720) the data do not cover, or null. */
  first_uncovered_row: number | null;
  /** Bytes of the data fork after the picture. */
  trailing_bytes: number;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface Options {
  /** The file's name or path: its extension is weak evidence. */
  name?: string;
  /** The bytes of the AppleDouble "._NAME" file beside it. */
  sidecar?: Bytes | null;
}

export interface DecodeOptions extends Options {
  /** 'rows' (the default): 720 rows of 72 bytes; 'rgba': 4 bytes a pixel. */
  output?: 'rows' | 'rgba';
}

export interface Rows {
  identity: Identity;
  /** 51,840 bytes: 720 rows of 72, a set bit black, the first pixel in the high bit. */
  rows: Uint8Array;
}

export interface Rgba {
  identity: Identity;
  width: 576;
  height: 720;
  /** RGBA, opaque black and white: new ImageData(data, width, height). */
  data: Uint8ClampedArray;
}

export interface Document {
  /** Its path inside the disk image or archive (folders joined by '/'), or the name given. */
  path: string;
  /** The volume it is on; '' in an archive. */
  volume: string;
  identity: Identity;
  /** The rows, or null when it could not be read (then error says why). */
  rows: Uint8Array | null;
  /** The host core's line for a document that could not be read, as every host prints it; null when it was. */
  error: string | null;
}

/** Why a file could not be read. */
export declare class PntgError extends Error {
  readonly name: 'PntgError';
  readonly status: number;
  /** The identity record; for a disk image or archive that could not be opened, its summary. */
  readonly identity: Identity | null;
  /** The host core's one line for it, as every host prints it: "not a MacPaint document: it is a PNG image". */
  readonly message: string;
}

/** What the file is; resolves for any bytes (see Identity.macpaint). */
export declare function identify(bytes: Bytes, options?: Options): Promise<Identity>;

/** Reads one document; rejects with a PntgError when it cannot be shown. */
export declare function decode(bytes: Bytes, options?: Options & { output?: 'rows' }): Promise<Rows>;
export declare function decode(bytes: Bytes, options: Options & { output: 'rgba' }): Promise<Rgba>;
export declare function decode(bytes: Bytes, options?: DecodeOptions): Promise<Rows | Rgba>;

/** Every document of a disk image or zip, or the one document a file is. */
export declare function documents(bytes: Bytes, options?: Options): AsyncGenerator<Document, void, undefined>;

/** 51,840 bytes of rows as RGBA for an ImageData of 576 by 720. */
export declare function toRGBA(rows: Bytes): Uint8ClampedArray;

/** The host core's version and the filter's name. */
export declare function version(): Promise<{ core: string; filter: string }>;

/** A decode as the low-level decoder gives it: the core's status, never thrown. */
export interface RawResult {
  status: number;
  /** The core's name of the status ("not a MacPaint document"). */
  error: string;
  /** The core's one line for this file, as every host prints it. */
  message: string;
  identity: Identity;
  image: Uint8Array | null;
  /** For a disk image or archive: its summary and documents, read with member(handle, index). */
  container?: {
    handle: number;
    status: number;
    error: string;
    message: string;
    summary: Record<string, unknown>;
    documents: { path: string; volume: string; identity: Identity }[];
  };
}

/** The decoder underneath, as the project's own page drives it. */
export interface RawDecoder {
  version: string;
  filterName: string;
  decode(bytes: Uint8Array, name: string, sidecar: Uint8Array | null): RawResult;
  identify(bytes: Uint8Array, name: string, sidecar: Uint8Array | null): { status: number; message: string; identity: Identity };
  read(bytes: Uint8Array, name: string, sidecar: Uint8Array | null): Promise<RawResult>;
  member(handle: number, index: number): RawResult;
  close(handle: number): void;
  time(bytes: Uint8Array, name: string, n: number): { status: number; ms: number; hash: number };
}

/** Opens another module with the decoder underneath. */
export declare function openDecoder(): Promise<RawDecoder>;
