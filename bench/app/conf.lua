-- LÖVE's configuration for the Lua-level figures: headless, as tools run it,
-- with every module but event off.
function love.conf(t)
  t.window = false
  for _, name in ipairs({"audio", "data", "font", "graphics", "image", "joystick", "keyboard", "math", "mouse",
                         "physics", "sound", "system", "thread", "timer", "touch", "video", "window"}) do
    t.modules[name] = false
  end
  t.modules.event = true
end
