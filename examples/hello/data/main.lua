-- The example application: greets through a module from its own data, then
-- shows what the launcher handed it.
local greeting = require("lib.greeting")

local who = "stranger"
for i = 1, #arg - 1 do
  if arg[i] == "--greet" then who = arg[i + 1] end
end
print(greeting.line(who))

print("LAUNCHER_DATA_DIR      = " .. LAUNCHER_DATA_DIR)
print("LAUNCHER_DATA_PACKAGE  = " .. LAUNCHER_DATA_PACKAGE)
print("LAUNCHER_CONFIG_PATH   = " .. LAUNCHER_CONFIG_PATH)
print("LAUNCHER_ASSETS_SOURCE = " .. LAUNCHER_ASSETS_SOURCE)
for i = 0, #arg do
  print(("arg[%d] = %s"):format(i, arg[i]))
end
print("varargs: " .. table.concat({...}, " "))
