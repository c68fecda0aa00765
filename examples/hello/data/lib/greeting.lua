-- A module that main.lua finds among the assets, in a subfolder.
local greeting = {}

function greeting.line(who)
  return "Hello, " .. who .. ", from the hello example!"
end

return greeting
