/* The code of class `name` in the class list (field 1 of `regles`):
 * the lookup's own result when the name is absent, 0 when no number
 * follows it. `tmp` is scratch. */
int32_t rg(struct env *e, const dyn *regles, const char *name, dyn *tmp) {
  int32_t at = dynLocateSz(e, regles, name, ',', 1, '\n'), code;
  if (at <= 0) return at;
  dynField(e, regles, tmp, 1, at + 1, '\n', ',', 1);
  code = dynToNum(e, tmp, 0, 5);
  return tmp->status != 0 ? 0 : code;
}
