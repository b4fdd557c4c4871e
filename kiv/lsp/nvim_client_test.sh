#!/usr/bin/env bash
# Neovim's own LSP client against kiv lsp: a source formatted in a buffer
# must read as kiv fmt's output, and an unbalanced one must show its
# diagnostics. Usage: nvim_client_test.sh KIV SOURCE... ; 77 when Neovim is
# missing.
set -euo pipefail
kiv=$1
shift
if ! command -v nvim >/dev/null; then
  echo "skipped: nvim is not installed (tools/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private home: no user configuration, no plugin, no shared state.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" \
  "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

i=0
for source in "$@"; do
  i=$((i + 1))
  cp "$source" "$work/doc$i.kiv"
  "$kiv" fmt - <"$source" >"$work/doc$i.expected"
done
printf 'sub f\nif x\nendif\nendif\nendsub\nloop\n' >"$work/unbalanced.kiv"

cat >"$work/client.lua" <<'LUA'
local kiv, work, count = os.getenv('KIV'), os.getenv('WORK'), tonumber(os.getenv('COUNT'))
local function read(path)
  local f = assert(io.open(path, 'rb'))
  local s = f:read('*a')
  f:close()
  return s
end
local ok, err = pcall(function()
  vim.o.hidden = true
  local ready = false
  local id = assert(vim.lsp.start_client({
    name = 'kiv', cmd = { kiv, 'lsp' }, root_dir = work,
    on_init = function() ready = true end,
  }), 'the client did not start')
  assert(vim.wait(10000, function() return ready end, 20), 'no answer to initialize')
  for i = 1, count do
    vim.cmd('edit ' .. vim.fn.fnameescape(work .. '/doc' .. i .. '.kiv'))
    local buf = vim.api.nvim_get_current_buf()
    assert(vim.lsp.buf_attach_client(buf, id), 'attach failed')
    vim.lsp.buf.formatting_sync(nil, 10000)
    local lines = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
    -- The buffer holds lines, and its 'eol' whether a line end follows the
    -- last one: the formatted text keeps the one the file had.
    local want = read(work .. '/doc' .. i .. '.expected'):gsub('\r\n', '\n')
    local got = table.concat(lines, '\n') .. (vim.bo[buf].eol and '\n' or '')
    if got ~= want then
      error('doc' .. i .. ': the buffer differs from kiv fmt:\n' .. got .. '\n-- kiv fmt --\n' .. want)
    end
    io.stdout:write('doc' .. i .. ': formatted as kiv fmt formats it (' .. #lines .. ' lines)\n')
  end
  vim.cmd('edit ' .. vim.fn.fnameescape(work .. '/unbalanced.kiv'))
  local buf = vim.api.nvim_get_current_buf()
  assert(vim.lsp.buf_attach_client(buf, id), 'attach failed')
  assert(vim.wait(10000, function() return #vim.diagnostic.get(buf) >= 2 end, 20),
         'no diagnostics for the unbalanced file')
  local diagnostics = vim.diagnostic.get(buf)
  table.sort(diagnostics, function(a, b) return a.lnum < b.lnum end)
  local seen = {}
  for _, d in ipairs(diagnostics) do
    seen[#seen + 1] = (d.lnum + 1) .. ':' .. (d.col + 1) .. ': ' .. d.message
  end
  io.stdout:write('unbalanced.kiv: ' .. table.concat(seen, ' | ') .. '\n')
  local want = "4:1: 'endif' ne ferme aucun bloc ouvert | 6:1: bloc 'loop' non ferme"
  assert(table.concat(seen, ' | ') == want, 'unexpected diagnostics')
  vim.lsp.stop_client(id)
end)
if not ok then
  io.stderr:write(tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
LUA

KIV=$kiv WORK=$work COUNT=$i timeout 120 nvim --headless --clean -n -i NONE \
  -c "luafile $work/client.lua" </dev/null
