-- Drives `kvc lsp` from Neovim's own client (0.7 and later): opens main.kv
-- of the workspace w, waits for its diagnostics, asks for a definition,
-- renames total to sum through the client's workspace-edit code and reads
-- the buffer back. What it finds goes to out.txt; Neovim then quits.
local lines = {}
local function say(s) table.insert(lines, s) end

local function run()
  local root = vim.fn.getcwd() .. '/w'
  local published = nil
  local id = vim.lsp.start_client({
    name = 'kvc',
    cmd = { os.getenv('KVC'), 'lsp' },
    root_dir = root,
    handlers = {
      ['textDocument/publishDiagnostics'] = function(_, result) published = result end,
    },
  })
  assert(id, 'the client did not start')
  vim.cmd('edit ' .. root .. '/main.kv')
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, id)
  assert(vim.wait(60000, function() return published ~= nil end, 20), 'no diagnostics published')
  say('diagnostics: ' .. #published.diagnostics)
  local doc = { uri = vim.uri_from_bufnr(buf) }
  local pos = { line = 3, character = 11 }
  local res = vim.lsp.buf_request_sync(buf, 'textDocument/definition', { textDocument = doc, position = pos }, 60000)
  local def = res[id].result
  say('definition: ' .. vim.fn.fnamemodify(vim.uri_to_fname(def.uri), ':t') .. ' ' ..
      def.range.start.line .. ':' .. def.range.start.character)
  res = vim.lsp.buf_request_sync(buf, 'textDocument/rename',
    { textDocument = doc, position = pos, newName = 'sum' }, 60000)
  vim.lsp.util.apply_workspace_edit(res[id].result, 'utf-16')
  for _, l in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, false)) do
    if l == '    return sum(2);' then say('renamed: ' .. l) end
  end
end

local ok, err = pcall(run)
if not ok then say('failed: ' .. tostring(err)) end
vim.fn.writefile(lines, 'out.txt')
vim.cmd('qa!')
