// The theme store: the stored choice ("system" is the absence of the key) and the applied theme
// on the document element. Only the dark theme ships, so the applied theme is always "dark".
// DOM-free: the page hands in its storage and document element.

export const THEME_KEY = "tavrin-theme";
export const THEME_CHOICES = Object.freeze(["system", "dark", "light"]);
export const SHIPPED_THEMES = Object.freeze(["dark"]);

const normalise = (choice) => (THEME_CHOICES.includes(choice) ? choice : "system");
const shipped = (choice) => (SHIPPED_THEMES.includes(choice) ? choice : "dark");

export function createThemeStore({ storage = null, root = null } = {}) {
  let choice = "system";
  try {
    choice = normalise(storage ? storage.getItem(THEME_KEY) : null);
  } catch {
    choice = "system";
  }

  // Whatever the choice or the system's preference, the one shipped theme is applied.
  const apply = () => root?.setAttribute("data-theme", "dark");
  apply();

  return Object.freeze({
    currentThemeChoice: () => shipped(choice),
    setThemeChoice(next) {
      choice = shipped(normalise(next));
      apply();
      // Reduced to a shipped theme, the choice is never "system" (which would remove the key).
      try {
        storage?.setItem(THEME_KEY, choice);
      } catch {
        // Without storage the choice lasts for this run.
      }
    },
  });
}
