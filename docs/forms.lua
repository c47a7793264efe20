-- Keeps one form of a reference text: with the metadata form=windows (pandoc -M form=windows)
-- the blocks in a ::: windows div and none in a ::: unix div, the Windows guide's; otherwise the
-- reverse, the man page's.
local form = "unix"

return {
  {
    Meta = function(meta)
      if meta.form then
        form = pandoc.utils.stringify(meta.form)
      end
    end,
  },
  {
    Div = function(div)
      if div.classes:includes("windows") or div.classes:includes("unix") then
        if div.classes:includes(form) then
          return div.content
        end
        return {}
      end
    end,
  },
}
