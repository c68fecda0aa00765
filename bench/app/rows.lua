-- One Lua-level figure, run the same way by zr-launcher, by LÖVE and by the
-- floor host (main.lua runs this file from disk). The figure comes from
-- ZR_BENCH_ROW. The script writes "start" just before the timed work and
-- "result key=value ..." just after it, each flushed at once: the harness
-- times the wall clock between the two lines, what the user waits for.
-- With ZR_BENCH_VERIFY set (a folder holding the source files), the run is
-- not timed and checks every result against its source bytes instead.
-- Plain Lua 5.1 syntax, for LuaJIT.
local row = os.getenv("ZR_BENCH_ROW")
local verify = os.getenv("ZR_BENCH_VERIFY")

local api
if zr_bench_floor then
  local floor = zr_bench_floor
  api = {read = floor.read, open = floor.open, chunk = floor.chunk, close = floor.close}
elseif love then
  local fs = love.filesystem
  api = {
    read = function(name) return fs.read(name) end,
    list = function(folder) return fs.getDirectoryItems(folder) end,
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
    list = function(folder) return assert(assets.list(folder)) end,
    open = function(name) return assert(assets.open(name)) end,
    chunk = function(f, n) return f:read(n) end,
    close = function(f) f:close() end,
  }
end

local function status_kib(field)
  local f = io.open("/proc/self/status")
  if not f then return -1 end
  local text = f:read("*a")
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

local function source_bytes(name)
  local f = assert(io.open(verify .. "/" .. name, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes
end

local function check(ok, what)
  if not ok then error("verification failed: " .. what, 0) end
end

local function start()
  io.write("start\n")
  io.flush()
end

local function result(fields)
  io.write("result " .. fields .. "\n")
  io.flush()
end

local list_file = os.getenv("ZR_BENCH_LIST")

if row == "read" then
  local names = lines(list_file)
  local read = api.read
  if verify then
    for i = 1, #names do check(read(names[i]) == source_bytes(names[i]), names[i]) end
  end
  local total = 0
  start()
  for i = 1, #names do total = total + #read(names[i]) end
  result(string.format("count=%d bytes=%d", #names, total))
elseif row == "bigread" then
  local name = os.getenv("ZR_BENCH_NAME")
  local read = api.read
  if verify then check(read(name) == source_bytes(name), name) end
  collectgarbage("collect")
  reset_peak()
  local before = status_kib("VmRSS")
  start()
  local bytes = read(name)
  local size = #bytes
  result(string.format("count=1 bytes=%d before_kib=%d peak_kib=%d", size, before, status_kib("VmHWM")))
elseif row == "require" then
  local names = lines(list_file)
  local sum = 0
  if verify then
    for i = 1, #names do
      check(require(names[i]).n == tonumber(names[i]:match("(%d+)$")) + 1, names[i])
      package.loaded[names[i]] = nil
    end
  end
  start()
  for i = 1, #names do sum = sum + require(names[i]).n end
  result(string.format("count=%d bytes=%d", #names, sum))
elseif row == "list" then
  -- The plain listing: "files" and each of its folders, every name kept.
  local function run()
    local found = {}
    local top = api.list("files")
    for i = 1, #top do
      local folder = "files/" .. top[i]:gsub("/$", "")
      local items = api.list(folder)
      for j = 1, #items do found[#found + 1] = folder .. "/" .. items[j] end
    end
    return found
  end
  if verify then
    local out = assert(io.open(os.getenv("ZR_BENCH_VERIFY_OUT"), "w"))
    for _, path in ipairs(run()) do out:write(path, "\n") end
    out:close()
  end
  start()
  local found = run()
  result(string.format("count=%d bytes=0", #found))
elseif row == "stream" then
  local name = os.getenv("ZR_BENCH_NAME")
  local source = verify and assert(io.open(verify .. "/" .. name, "rb"))
  collectgarbage("collect")
  reset_peak()
  local before = status_kib("VmRSS")
  start()
  local f = api.open(name)
  local total = 0
  while true do
    local s = api.chunk(f, 65536)
    if not s then break end
    if source then check(s == source:read(#s), name .. " at " .. total) end
    total = total + #s
  end
  api.close(f)
  if source then
    check(source:read(1) == nil, name .. ": ends early")
    source:close()
  end
  result(string.format("count=1 bytes=%d before_kib=%d peak_kib=%d", total, before, status_kib("VmHWM")))
elseif row == "window" then
  start()
  local t0 = os.clock()
  local ok, window = pcall(require, "zr.window")
  if not ok then
    result("seconds=-1 count=0 bytes=0")
  else
    local monitors = window.monitors()
    result(string.format("seconds=%.6f count=%d bytes=0", os.clock() - t0, monitors and #monitors or 0))
  end
end
