// Lets the module tests import the files that the build writes beside the interface's sources
// (the adapter's method table, from the command list): an import that names no file of the
// sources is looked for at the same place under TAVRIN_UI_GENERATED, the build's directory of
// them. Run node with --import this file (CTest does, and sets the variable). The same module is
// the hooks: node loads it again on the thread that resolves imports.
import { register } from "node:module";
import { pathToFileURL } from "node:url";
import { isMainThread } from "node:worker_threads";

let sources;
let generated;

if (isMainThread) {
  const dir = process.env.TAVRIN_UI_GENERATED;
  if (!dir) throw new Error("TAVRIN_UI_GENERATED must name the build's build/apps/desktop/ui/generated");
  register(import.meta.url, { data: { sources: new URL("../", import.meta.url).href, generated: pathToFileURL(`${dir}/`).href } });
}

export function initialize(data) {
  ({ sources, generated } = data);
}

export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    const url = context.parentURL ? new URL(specifier, context.parentURL).href : "";
    if (error?.code !== "ERR_MODULE_NOT_FOUND" || !url.startsWith(sources)) throw error;
    return next(generated + url.slice(sources.length), context);
  }
}
