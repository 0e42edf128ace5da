// Last step of start-up: the particle cloud's renderer becomes reachable
// from outside the start-up block.
if (typeof renderGranules === "function") window.KorvanelGranules.render = renderGranules;
