-- The application of the Lua-level figures, the same for zr-launcher and
-- LÖVE: start-up prints one line; every other figure is bench/app/rows.lua,
-- run from disk (ZR_BENCH_SCRIPT) so the archives need not change with it.
local row = os.getenv("ZR_BENCH_ROW") or "startup"
if row == "startup" or row == "mount" then
  print("hello from a module")
else
  dofile(os.getenv("ZR_BENCH_SCRIPT"))
end
if love then love.event.quit() end
