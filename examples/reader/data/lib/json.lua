-- A small JSON reader and writer in plain Lua, written for this example.
-- decode(text) gives a Lua value, or nil and a message naming the offset;
-- JSON null becomes json.null, so it survives inside tables. encode(value)
-- writes object keys in sorted order, so the same table always gives the
-- same text.
local json = {}

json.null = setmetatable({}, { __tostring = function() return "null" end })

local escapes = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t" }

local function fail(position, what)
  error({ message = ("%s at offset %d"):format(what, position) }, 0)
end

local function skip_space(text, position)
  return text:find("[^ \t\r\n]", position) or #text + 1
end

local decode_value

local function decode_string(text, position)
  local parts = {}
  position = position + 1  -- the opening quote
  while true do
    local stop = text:find('["\\%c]', position)
    if not stop then fail(position, "unterminated string") end
    parts[#parts + 1] = text:sub(position, stop - 1)
    local c = text:sub(stop, stop)
    if c == '"' then return table.concat(parts), stop + 1 end
    if c ~= "\\" then fail(stop, "control character in string") end
    local kind = text:sub(stop + 1, stop + 1)
    if escapes[kind] then
      parts[#parts + 1] = escapes[kind]
      position = stop + 2
    elseif kind == "u" then
      local hex = text:match("^%x%x%x%x", stop + 2)
      if not hex then fail(stop, "bad \\u escape") end
      local code = tonumber(hex, 16)
      position = stop + 6
      -- A high surrogate followed by a low one is one character.
      local low = code >= 0xD800 and code <= 0xDBFF and text:match("^\\u([dD][c-fC-F]%x%x)", position)
      if low then
        code = 0x10000 + (code - 0xD800) * 0x400 + (tonumber(low, 16) - 0xDC00)
        position = position + 6
      end
      parts[#parts + 1] = utf8.char(code)
    else
      fail(stop, "bad escape")
    end
  end
end

local function decode_number(text, position)
  local numeral = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", position)
  local value = numeral and tonumber(numeral)
  if not value then fail(position, "bad number") end
  return value, position + #numeral
end

local function decode_list(text, position, close, read_item)
  position = skip_space(text, position + 1)
  if text:sub(position, position) == close then return position + 1 end
  while true do
    position = skip_space(text, read_item(position))
    local c = text:sub(position, position)
    if c == close then return position + 1 end
    if c ~= "," then fail(position, "expected ',' or '" .. close .. "'") end
    position = skip_space(text, position + 1)
  end
end

local literals = { ["true"] = true, ["false"] = false, ["null"] = json.null }

function decode_value(text, position)
  position = skip_space(text, position)
  local c = text:sub(position, position)
  if c == '"' then return decode_string(text, position) end
  if c == "{" then
    local object = {}
    local after = decode_list(text, position, "}", function(at)
      if text:sub(at, at) ~= '"' then fail(at, "expected a key") end
      local key, next_at = decode_string(text, at)
      next_at = skip_space(text, next_at)
      if text:sub(next_at, next_at) ~= ":" then fail(next_at, "expected ':'") end
      object[key], next_at = decode_value(text, next_at + 1)
      return next_at
    end)
    return object, after
  end
  if c == "[" then
    local array = {}
    local after = decode_list(text, position, "]", function(at)
      local value, next_at = decode_value(text, at)
      array[#array + 1] = value
      return next_at
    end)
    return array, after
  end
  for word, value in pairs(literals) do
    if text:sub(position, position + #word - 1) == word then return value, position + #word end
  end
  if c:match("[-%d]") then return decode_number(text, position) end
  fail(position, "unexpected " .. (c == "" and "end of text" or ("'" .. c .. "'")))
end

function json.decode(text)
  local ok, value, position = pcall(decode_value, text, 1)
  if not ok then
    if type(value) == "table" then return nil, value.message end
    error(value, 0)
  end
  position = skip_space(text, position)
  if position <= #text then return nil, ("trailing text at offset %d"):format(position) end
  return value
end

local function encode_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    for name, value in pairs(escapes) do
      if value == c and name ~= "/" then return "\\" .. (name == c and c or name) end
    end
    return ("\\u%04x"):format(c:byte())
  end) .. '"'
end

local function encode_value(value, out)
  local kind = type(value)
  if value == json.null or value == nil then
    out[#out + 1] = "null"
  elseif kind == "boolean" then
    out[#out + 1] = tostring(value)
  elseif kind == "number" then
    if value ~= value or value == math.huge or value == -math.huge then error("cannot encode " .. value) end
    out[#out + 1] = math.type(value) == "integer" and tostring(value) or ("%.17g"):format(value)
  elseif kind == "string" then
    out[#out + 1] = encode_string(value)
  elseif kind == "table" then
    if #value > 0 or next(value) == nil then
      out[#out + 1] = "["
      for i, item in ipairs(value) do
        if i > 1 then out[#out + 1] = "," end
        encode_value(item, out)
      end
      out[#out + 1] = "]"
    else
      local keys = {}
      for key in pairs(value) do keys[#keys + 1] = tostring(key) end
      table.sort(keys)
      out[#out + 1] = "{"
      for i, key in ipairs(keys) do
        if i > 1 then out[#out + 1] = "," end
        out[#out + 1] = encode_string(key) .. ":"
        encode_value(value[key], out)
      end
      out[#out + 1] = "}"
    end
  else
    error("cannot encode a " .. kind)
  end
end

function json.encode(value)
  local out = {}
  encode_value(value, out)
  return table.concat(out)
end

return json
