-- One Lua-level figure, run the same way by zr-launcher and by LÖVE (main.lua
-- runs this file from disk). The figure comes from ZR_BENCH_ROW; each prints
-- "result key=value ..." lines. Plain Lua 5.1 syntax, for LuaJIT.
-- Times are CPU seconds (os.clock) around the work; "lua" is the same loop
-- with every call into the runtime replaced by a Lua function returning what
-- the call returned, i.e. what Lua's compiler and interpreter spend on it.
local row = os.getenv("ZR_BENCH_ROW")

local api
if love then
  local fs = love.filesystem
  api = {
    read = function(name) return fs.read(name) end,
    list = function(folder)
      local items = fs.getDirectoryItems(folder)
      return items
    end,
    is_folder = function(path) return fs.getInfo(path, "directory") ~= nil end,
    open = function(name)
      local f = fs.newFile(name, "r")
      return f
    end,
    chunk = function(f, n)
      local s, size = f:read(n)
      if size == 0 then return nil end
      return s
    end,
    close = function(f) f:close() end,
  }
else
  local assets = require("zr.assets")
  api = {
    read = assets.read,
    list = function(folder)
      local items = assert(assets.list(folder))
      return items
    end,
    is_folder = function(path) return path:sub(-1) == "/" end,
    open = function(name) return assert(assets.open(name)) end,
    chunk = function(f, n) return f:read(n) end,
    close = function(f) f:close() end,
  }
end

local function status_kib(field)
  local f = io.open("/proc/self/status")
  if not f then return -1 end
  local text = f:read("a")
  f:close()
  return tonumber(text:match(field .. ":%s*(%d+)")) or -1
end

local function reset_peak()
  local f = io.open("/proc/self/clear_refs", "w")
  if f then f:write("5") f:close() end
end

local function lines(path)
  local out = {}
  for line in io.lines(path) do out[#out + 1] = line end
  return out
end

local list_file = os.getenv("ZR_BENCH_LIST")

if row == "read" then
  local names = lines(list_file)
  local t0 = os.clock()
  local total = 0
  for i = 1, #names do total = total + #api.read(names[i]) end
  local spent = os.clock() - t0
  local cached = string.rep("x", 100)
  local fake = function() return cached end
  t0 = os.clock()
  local fake_total = 0
  for i = 1, #names do fake_total = fake_total + #fake(names[i]) end
  local lua = os.clock() - t0
  print(string.format("result seconds=%.6f lua=%.6f count=%d bytes=%d", spent, lua, #names, total))
elseif row == "require" then
  local names = lines(list_file)
  local t0 = os.clock()
  local sum = 0
  for i = 1, #names do sum = sum + require(names[i]).n end
  local spent = os.clock() - t0
  -- The interpreter's share: compiling and running the same chunks from
  -- strings already in memory.
  local sources = {}
  for i = 1, #names do sources[i] = "return { n = " .. i .. " }\n" end
  t0 = os.clock()
  for i = 1, #names do sum = sum + load(sources[i], "=" .. names[i])().n end
  local lua = os.clock() - t0
  print(string.format("result seconds=%.6f lua=%.6f count=%d bytes=%d", spent, lua, #names, sum))
elseif row == "list" then
  local function walk(folder, count)
    for _, item in ipairs(api.list(folder)) do
      local path = folder == "" and item or folder .. "/" .. item
      if item:sub(-1) == "/" then path = path:sub(1, -2) end
      if api.is_folder(folder == "" and item or folder .. "/" .. item) then
        count = walk(path, count)
      else
        count = count + 1
      end
    end
    return count
  end
  local t0 = os.clock()
  local count = walk("files", 0)
  local spent = os.clock() - t0
  -- The same walk over lists already in Lua tables.
  local seen = {}
  local real_list, real_is_folder = api.list, api.is_folder
  local answers = {}
  local function remember(folder) seen[folder] = real_list(folder) return seen[folder] end
  api.list = remember
  api.is_folder = function(path) local yes = real_is_folder(path) answers[path] = yes return yes end
  walk("files", 0)
  api.list = function(folder) return seen[folder] end
  api.is_folder = function(path) return answers[path] end
  t0 = os.clock()
  walk("files", 0)
  local lua = os.clock() - t0
  print(string.format("result seconds=%.6f lua=%.6f count=%d bytes=0", spent, lua, count))
elseif row == "stream" then
  local name = os.getenv("ZR_BENCH_NAME")
  collectgarbage("collect")
  reset_peak()
  local before = status_kib("VmRSS")
  local t0 = os.clock()
  local f = api.open(name)
  local total = 0
  while true do
    local s = api.chunk(f, 65536)
    if not s then break end
    total = total + #s
  end
  api.close(f)
  local spent = os.clock() - t0
  local peak = status_kib("VmHWM")
  local piece = string.rep("x", 65536)
  local pieces = math.floor(total / 65536)
  local fake = function() if pieces == 0 then return nil end pieces = pieces - 1 return piece end
  t0 = os.clock()
  local fake_total = 0
  while true do
    local s = fake()
    if not s then break end
    fake_total = fake_total + #s
  end
  local lua = os.clock() - t0
  print(string.format("result seconds=%.6f lua=%.6f count=1 bytes=%d before_kib=%d peak_kib=%d", spent, lua, total,
                      before, peak))
elseif row == "window" then
  local t0 = os.clock()
  local ok, window = pcall(require, "zr.window")
  if not ok then
    print("result seconds=-1 lua=0 count=0 bytes=0")
  else
    local monitors = window.monitors()
    local spent = os.clock() - t0
    print(string.format("result seconds=%.6f lua=0 count=%d bytes=0", spent, monitors and #monitors or 0))
  end
end


