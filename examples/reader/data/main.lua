-- The reader example: decodes JSON with a module it ships, lists a folder of
-- levels and streams a text asset, all through zr.assets, so it prints the
-- same from its data/ folder, a data.zip or a data.gsa.
local assets = require("zr.assets")
local json = require("lib.json")

local settings = assert(json.decode(assert(assets.read("settings.json"))))
print(("%s %s, difficulty %s (damage x%g)"):format(settings.title, settings.version, settings.difficulty.name,
                                                    settings.difficulty.damage))
print("credits: " .. table.concat(settings.credits, ", "))
print("intro is null: " .. tostring(settings.intro == json.null))

print("levels:")
for _, name in ipairs(assert(assets.list("levels"))) do
  local level = assert(json.decode(assert(assets.read("levels/" .. name))))
  local boss = level.boss == json.null and "none" or level.boss
  print(("  %-17s %d enemies, boss: %s"):format(name, #level.enemies, boss))
end

print("story:")
local count = 0
for line in assets.lines("story.txt") do
  count = count + 1
  print(("  %d  %s"):format(count, line))
end

-- A file object reads as one from io.open does.
local story <close> = assert(assets.open("story.txt"))
story:seek("set", 5)
print("after 5 bytes: " .. story:read(11))
print("size: " .. story:seek("end") .. " bytes, " .. assets.size("story.txt") .. " by size()")

print(json.encode({ story_lines = count, levels = #assets.list("levels"), title = settings.title }))
