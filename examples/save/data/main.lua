-- Keeps a player's progress in the save folder: a slot written whole, read
-- back, listed. A crash or power loss at any moment leaves the old slot or
-- the new one, never a torn file. Prints the same on every run.
local save = require("zr.save")

local progress = { level = 3, name = "Ana", coins = 120 }

local function encode(values)
  local keys = {}
  for key in pairs(values) do keys[#keys + 1] = key end
  table.sort(keys)
  local lines = {}
  for _, key in ipairs(keys) do lines[#lines + 1] = key .. "=" .. tostring(values[key]) end
  return table.concat(lines, "\n") .. "\n"
end

local function decode(text)
  local values = {}
  for key, value in text:gmatch("([%w_]+)=([^\n]*)\n") do values[key] = tonumber(value) or value end
  return values
end

assert(save.write("slots/slot1.txt", encode(progress)))
local back = decode(assert(save.read("slots/slot1.txt")))
print("slot 1 read back: " .. back.name .. ", level " .. back.level .. ", " .. back.coins .. " coins")

-- A file opened for writing publishes nothing until it is closed.
do
  local f <close> = assert(save.open("slots/settings.txt", "w"))
  f:write("volume=", 80, "\n", "language=en\n")
end
for line in save.lines("slots/settings.txt") do print("setting " .. line) end

print("slots: " .. table.concat(assert(save.list("slots")), " "))
print("unknown slot: " .. select(2, save.read("slots/slot9.txt")))
