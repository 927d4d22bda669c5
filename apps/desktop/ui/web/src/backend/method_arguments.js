// How the adapter builds a method's arguments object from the method's parameters, from the
// argument forms of its row in the method table (methods.js, which the build writes from the
// command list, apps/desktop/commands/command_list.txt, where the forms are described).

const ARG = /^([A-Za-z0-9]+):(?:=(.+)|(\d+)(?:\?(.+)|!(bool|bytes))?)$/;

// The function that builds the arguments object of one method from its parameters.
export function argumentBuilder(specs) {
  const parts = specs.map((text) => {
    const m = ARG.exec(text);
    if (!m) throw new Error(`unreadable argument ${text}`);
    const [, key, constant, index, fallback, cast] = m;
    if (constant !== undefined) {
      const value = JSON.parse(constant);
      return [key, () => value];
    }
    const at = Number(index);
    if (fallback !== undefined) {
      const value = JSON.parse(fallback);
      return [key, (params) => (params[at] === undefined || params[at] === null ? value : params[at])];
    }
    if (cast === "bool") return [key, (params) => Boolean(params[at])];
    if (cast === "bytes") return [key, (params) => Array.from(params[at] ?? [])];
    return [key, (params) => params[at]];
  });
  return (params) => Object.fromEntries(parts.map(([key, read]) => [key, read(params)]));
}
