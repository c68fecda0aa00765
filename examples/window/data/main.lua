-- The window example: lists the monitors and their modes, opens a window,
-- runs its event loop for a few frames (or until it is closed) and closes it.
local zw = require("zr.window")

local monitors, failure = zw.monitors()
if not monitors then
  print(failure)
  return
end
for i, m in ipairs(monitors) do
  print(("monitor %d: %s, %dx%d at (%d, %d), %d Hz, content scale %.2f x %.2f, %d x %d mm"):format(
    i, m.name, m.width, m.height, m.x, m.y, m.refresh, m.scale_x, m.scale_y, m.width_mm, m.height_mm))
  local modes = assert(zw.modes(i))
  print(("  %d video mode(s), the first %dx%d"):format(#modes, modes[1].width, modes[1].height))
end

local window <close> = assert(zw.open{title = "zr.window example", width = 640, height = 480})
local width, height = window:size()
local pixels_wide, pixels_high = window:framebuffer_size()
print(("window: %dx%d, framebuffer %dx%d, content scale %.2f"):format(
  width, height, pixels_wide, pixels_high, (window:content_scale())))

local frames = 0
while frames < 10 and not window:should_close() do
  zw.wait(0.01)
  for event in window:events() do
    if event.type == "close" then print("closed by the user") end
    if event.type == "key" and event.action == "press" then print("key", event.name or event.key) end
  end
  frames = frames + 1
end
window:close()
print(("closed after %d frame(s)"):format(frames))
