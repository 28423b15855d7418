# Joins the scripts given in SCRIPTS (already in name order) into OUTPUT.
file(WRITE ${OUTPUT} "")
foreach(script ${SCRIPTS})
  file(READ ${script} content)
  get_filename_component(name ${script} NAME)
  file(APPEND ${OUTPUT} "// ---- ${name}\n${content}\n")
endforeach()
