-- Ardour's own DSP statistics for LV2 plug-ins, headless (ardour7-lua with
-- the None (Dummy) backend, which calls the process graph once per period in
-- real time, as an audio interface would).
--
-- Usage: ardour7-lua ardour-dsp.lua SESSION_DIR BLOCK SECONDS ROUNDS OUT.json URI...
-- Every plug-in sits alone on its own stereo track, its input monitored, fed
-- by the backend's uniform white noise. In each round every plug-in in turn
-- is the only active one for SECONDS (the others bypassed, their tracks only
-- copying); activating it clears its statistics, which are read at the end:
-- min / max / mean / deviation of
-- the wall time of its run in microseconds, per cycle, as the plug-in's DSP
-- statistics window shows them.
local dir, block, seconds, rounds, out = arg[1], tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4]), arg[5]
local uris = {}
for i = 6, #arg do uris[#uris + 1] = arg[i] end
assert(dir and block and seconds and rounds and out and #uris > 0,
       "usage: ardour-dsp.lua SESSION_DIR BLOCK SECONDS ROUNDS OUT.json URI...")

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend and not backend:isnil(), "no dummy backend")
backend:set_device_name("Uniform White Noise")
backend:set_sample_rate(48000)
assert(backend:set_buffer_size(block) == 0, "buffer size " .. block .. " refused")
assert(create_session(dir, "dsp", 48000), "cannot create a session in " .. dir)
assert(backend:buffer_size() == block, "backend runs " .. backend:buffer_size() .. " frames, not " .. block)

local entries = {}
for _, uri in ipairs(uris) do
  local tracks = Session:new_audio_track(2, 2, nil, 1, "fx", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if proc:isnil() then
    print("skipping " .. uri .. ": Ardour cannot load it")
  else
    track:add_processor_by_index(proc, 0, nil, true)
    proc:deactivate()
    entries[#entries + 1] = {uri = uri, name = proc:name(), track = track, insert = proc:to_plugininsert(),
                             mean = {}, min = {}, max = {}, dev = {}}
  end
end
assert(#entries > 0, "no plug-in could be loaded")

Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
for r = 0, rounds - 1 do
  for k = 0, #entries - 1 do
    local e = entries[(r + k) % #entries + 1]
    e.insert:activate()
    ARDOUR.LuaAPI.usleep(math.floor(seconds * 1e6))
    local ok, st = e.insert:get_stats(0, 0, 0, 0)
    if ok then
      e.min[#e.min + 1], e.max[#e.max + 1], e.mean[#e.mean + 1], e.dev[#e.dev + 1] = st[1], st[2], st[3], st[4]
    end
    e.insert:deactivate()
  end
end
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)

local function list(t)
  local s = {}
  for i, v in ipairs(t) do s[i] = string.format("%.3f", v) end
  return "[" .. table.concat(s, ", ") .. "]"
end
local f = assert(io.open(out, "w"))
f:write(string.format('{\n  "mode": "ardour",\n  "block": %d,\n  "rate": 48000,\n  "seconds": %g,\n  "rounds": %d,\n  "plugins": [\n',
                      block, seconds, rounds))
for i, e in ipairs(entries) do
  f:write(string.format('    {"uri": "%s", "name": "%s", "mean_us": %s, "min_us": %s, "max_us": %s, "dev_us": %s}%s\n',
                        e.uri, e.name, list(e.mean), list(e.min), list(e.max), list(e.dev), i < #entries and "," or ""))
  local sum = 0
  for _, v in ipairs(e.mean) do sum = sum + v end
  print(string.format("%-40s block %4d  mean %8.2f us over %d rounds", e.name, block, sum / math.max(1, #e.mean), #e.mean))
end
f:write("  ]\n}\n")
f:close()
