// The one-click recipes of a window: the list with its thumbnails, the recipe applied with its
// intensity, and the custom recipes saved from the current settings.
import { batch, signal } from "@preact/signals";
import { errorText } from "../bridge";
import { layRecipe, recipeDisplayName } from "./recipes";
import type { StudioStore } from "./store";
import type { Adjustments, Recipe } from "./types";

export class RecipeBook {
  readonly recipes = signal<Recipe[]>([]);
  readonly recipeThumbnails = signal<Record<string, string>>({});
  readonly activeRecipeId = signal<string | null>(null);
  readonly recipeIntensity = signal(100);

  recipeName(this: StudioStore, recipe: Recipe): string {
    return recipeDisplayName(recipe, this.language.value);
  }

  async applyRecipe(this: StudioStore, recipe: Recipe, intensity?: number): Promise<void> {
    const level = intensity ?? this.recipeIntensity.value;
    batch(() => {
      this.activeRecipeId.value = recipe.id;
      this.recipeIntensity.value = level;
      this.compareSection.value = "all";
    });
    if (!this.frame.value) await this.loadDemoImage();
    if (recipe.childSafe) this.setChildSafeMode(true);
    await this.updateAdjustments(
      this.recipeOver(recipe, level),
      `1-Click: ${this.recipeName(recipe)}`,
      "all",
    );
  }

  // The recipe over the current settings at `level`; a recipe that names the settings it changes
  // (an imported Lightroom preset) changes nothing else. The result goes through the preview loop,
  // whose committed edit is the photo's one undo step.
  recipeOver(this: StudioStore, recipe: Recipe, level: number): Adjustments {
    return layRecipe(recipe, this.adjustments.value, level);
  }

  // Saves the current settings as a custom recipe; the answer is the whole new list.
  async saveCustomRecipe(this: StudioStore, name: string, category: string): Promise<boolean> {
    const trimmed = name.trim();
    if (!trimmed || !this.bridge.inShell) return false;
    try {
      this.recipes.value = await this.bridge.invoke("save_custom_one_click_recipe", {
        name: trimmed,
        category,
        childSafe: this.childSafeMode.value,
        adjustments: this.adjustments.value,
      });
      void this.refreshRecipeThumbnails();
      return true;
    } catch (err) {
      this.showError(errorText(err));
      return false;
    }
  }

  async deleteCustomRecipe(this: StudioStore, recipeId: string): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.recipes.value = await this.bridge.invoke("delete_custom_one_click_recipe", {
        recipeId,
      });
      if (this.activeRecipeId.value === recipeId) this.activeRecipeId.value = null;
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // The intensity slider: each move re-blends the active recipe over the current settings as a
  // live preview; the value where the drag ends commits.
  async setRecipeIntensity(this: StudioStore, level: number, commit: boolean): Promise<void> {
    this.recipeIntensity.value = level;
    const recipe = this.recipes.value.find((r) => r.id === this.activeRecipeId.value);
    if (!recipe || !this.frame.value) return;
    const blended = this.recipeOver(recipe, level);
    const label = commit ? `1-Click ${level}%: ${this.recipeName(recipe)}` : null;
    await this.updateAdjustments(blended, label, "all");
  }

  async refreshRecipeThumbnails(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const thumbs = await this.bridge.invoke("render_recipe_thumbnails");
      if (thumbs && typeof thumbs === "object") this.recipeThumbnails.value = thumbs;
    } catch {
      /* quiet */
    }
  }
}
