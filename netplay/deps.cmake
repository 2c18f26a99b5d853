# The netplay-variant test programs stand in for the session's entry points
# file by file; each file stays its own archive member so that taking one
# file's symbols never brings a neighbour's definitions along.
set_target_properties(kv_netplay PROPERTIES UNITY_BUILD OFF)
