# The stand-in game itself, four copies at once on loopback (under Wine in the Windows suite):
#   a 127.0.0.1:47810  allows b      hears b, with round trips; c's datagrams are strays
#   b 127.0.0.1:47811  allows a      hears a
#   c 127.0.0.1:47812  allows a      never heard by a, so hears nothing back
#   d 192.0.2.50:47813 allows a      an address no machine here has: the bind failure is recorded
# One address with four ports, not four loopback addresses: Wine binds a UDP socket told one
# interface's address to all addresses on that interface, so 127.0.0.2 and 127.0.0.3 on one port
# would clash there, and the datagrams would leave from 127.0.0.1.
# Run as: cmake -DGAME=<vh-net-game> -DWORK=<folder> [-DEMULATOR=<wine-run.sh|prefix>] -P this
if(NOT GAME OR NOT WORK)
  message(FATAL_ERROR "GAME and WORK are needed")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE "${WORK}")
set(lines_a "interface 127.0.0.1:47810\r\nmode peer\r\nallow 127.0.0.1:47811\r\n")
set(lines_b "interface 127.0.0.1:47811\r\nmode peer\r\nallow 127.0.0.1:47810\r\n")
set(lines_c "interface 127.0.0.1:47812\r\nmode peer\r\nallow 127.0.0.1:47810\r\n")
set(lines_d "interface 192.0.2.50:47813\r\nmode peer\r\nallow 127.0.0.1:47810\r\n")
foreach(game a b c d)
  file(WRITE "${WORK}/${game}/holvanenet.txt" "${lines_${game}}")
endforeach()
# The commands of one execute_process run at once (a pipeline); the games read no input.
set(run ${CMAKE_COMMAND} -E env VH_NET_GAME_SECONDS=5 ${emulator} ${GAME})
execute_process(
  COMMAND ${run} /c1 -net ${WORK}/a/holvanenet.txt
  COMMAND ${run} -net ${WORK}/b/holvanenet.txt
  COMMAND ${run} -net ${WORK}/c/holvanenet.txt
  COMMAND ${run} -net ${WORK}/d/holvanenet.txt
  RESULTS_VARIABLE results TIMEOUT 120)
message(STATUS "exit codes: ${results}")
foreach(game a b c d)
  if(NOT EXISTS "${WORK}/${game}/standin-record.txt")
    message(FATAL_ERROR "game ${game} left no record")
  endif()
  file(READ "${WORK}/${game}/standin-record.txt" record_${game})
  message(STATUS "${game}:\n${record_${game}}")
endforeach()

function(expect game pattern why)
  if(NOT record_${game} MATCHES "${pattern}")
    message(FATAL_ERROR "game ${game}: ${why}")
  endif()
endfunction()
function(refuse game pattern why)
  if(record_${game} MATCHES "${pattern}")
    message(FATAL_ERROR "game ${game}: ${why}")
  endif()
endfunction()
expect(a "bind 127.0.0.1:47810 ok" "did not bind its interface line")
# 5 s of rounds every 50 ms, each game started within a second or two of the others (Wine takes
# that long to start a program): a and b overlap for seconds.
expect(a "sender 127.0.0.1:47811 first-ms [0-9]+ via 127.0.0.1:47811" "did not hear b")
expect(a "peer 127.0.0.1:47811 first-ms [0-9]+ heard [0-9]+ rtt-p50-ms [0-9]+\n" "no round trip to b")
expect(b "sender 127.0.0.1:47810 first-ms [0-9]+ via 127.0.0.1:47810" "did not hear a")
refuse(a "sender 127.0.0.1:47812" "took c's datagrams, whose source no allow line names")
expect(a "stray 127.0.0.1:47812 datagrams [1-9][0-9]* from 127.0.0.1:47812" "c's datagrams not kept as strays")
expect(c "peer 127.0.0.1:47810 first-ms never heard 0" "heard a, which never sends to it")
if(emulator)
  # Wine binds a UDP socket told an address the machine lacks to all addresses instead of failing
  # as Windows does; so under Wine a game told such an address plays on. Recorded, not failed.
  message(STATUS "under Wine the bind of an address the machine lacks succeeds; not checked here")
else()
  expect(d "bind 192.0.2.50:47813 failed: ." "the failed bind is not recorded with its reason")
  expect(d "peer 127.0.0.1:47810 first-ms never heard 0" "a game that cannot bind heard something")
endif()
