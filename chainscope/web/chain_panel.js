// The chain's side of the page: every component's properties and port statistics
// as query returns them, the controls that configure them, and the failures.
'use strict';

function valueText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object' && !Array.isArray(value)) return value.type || JSON.stringify(value);
  return String(value);
}

// A property's value: a plain value in a cell, a struct (a port's statistics) as a table.
function valueCell(value) {
  const cell = document.createElement('td');
  if (Array.isArray(value)) {
    const table = document.createElement('table');
    for (const field of value) {
      const row = table.insertRow();
      if (field !== null && typeof field === 'object' && 'id' in field) {  // a struct's member
        row.insertCell().textContent = field.name || field.id;
        row.appendChild(valueCell(field.value));
        row.insertCell().textContent = field.units || '';
      } else {  // an element of a struct sequence
        row.appendChild(valueCell(field));
      }
    }
    cell.appendChild(table);
  } else {
    cell.textContent = valueText(value);
    if (typeof value === 'number') cell.className = 'number';
  }
  return cell;
}

// Built only while its panel is open: the tables are the page's largest part.
document.getElementById('statistics-panel').addEventListener('toggle', () => {
  if (state.chain) drawStatistics(state.chain);
});

function drawStatistics(chain) {
  if (!document.getElementById('statistics-panel').open) return;
  const box = document.getElementById('statistics');
  box.replaceChildren();
  for (const component of chain.components) {
    const title = document.createElement('div');
    title.className = 'component-name';
    title.textContent = component.name + (component.answering ? '' : ' (does not answer)');
    title.classList.add(component.answering ? 'good' : 'bad');
    box.appendChild(title);
    if (component.properties.length === 0) {
      const none = document.createElement('div');
      none.textContent = 'query returns no properties';
      box.appendChild(none);
      continue;
    }
    const table = document.createElement('table');
    for (const property of component.properties) {
      const row = table.insertRow();
      row.insertCell().textContent = property.name || property.id;
      row.appendChild(valueCell(property.value));
      row.insertCell().textContent = property.units || '';
    }
    box.appendChild(table);
  }
}

// A number box for a plain value, a select for a property whose values are named.
function valueField(property) {
  if (!property.enumerations) {
    const input = document.createElement('input');
    Object.assign(input, { type: 'number', min: property.lowest, max: property.highest, step: 1,
                           value: property.value });
    return input;
  }
  const select = document.createElement('select');
  const choices = property.enumerations.slice();
  if (!choices.some(c => c.value === property.value))  // a value the profile does not name
    choices.push({ label: 'other', value: property.value });
  for (const choice of choices) {
    const option = document.createElement('option');
    option.value = String(choice.value);
    option.textContent = `${choice.label} (${choice.value})`;
    select.appendChild(option);
  }
  select.value = String(property.value);
  return select;
}

let controlsShape = '';
function drawControls(chain) {
  const editable = [];
  for (const component of chain.components)
    for (const property of component.properties || [])
      if (property.writable) editable.push([component.name, property]);
  const shape = editable.map(([c, p]) => `${c}.${p.id}`).join(',');
  if (shape !== controlsShape) {  // rebuilt only when the set changes, so typing is not lost
    controlsShape = shape;
    const box = document.getElementById('controls');
    box.replaceChildren();
    for (const [component, property] of editable) {
      const key = `${component}.${property.id}`;
      const row = document.createElement('div');
      row.className = 'control-row';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = `${component}.${property.name}`;
      const field = valueField(property);
      field.dataset.component = component;
      field.dataset.property = property.name;
      const apply = document.createElement('button');
      apply.type = 'button';
      apply.textContent = 'set';
      const current = document.createElement('span');
      current.className = 'current';
      current.dataset.key = key;
      const units = document.createElement('span');
      units.textContent = property.enumerations
        ? property.units : `${property.units} (${property.lowest}..${property.highest})`;
      const answer = document.createElement('span');
      answer.className = 'answer';
      apply.addEventListener('click', async () => {
        const reply = await configure(component, property.name, field.value);
        answer.textContent = reply.ok ? 'set' : reply.message;
        answer.className = 'answer ' + (reply.ok ? 'good' : 'bad');
        if (reply.ok) delete state.refusals[key]; else state.refusals[key] = reply.message;
      });
      row.append(name, field, apply, current, units, answer);
      box.appendChild(row);
    }
  }
  for (const [component, property] of editable) {
    const current = document.querySelector(`.current[data-key="${CSS.escape(component + '.' + property.id)}"]`);
    if (current) current.textContent = `now ${valueText(property.value)}`;
  }
}

function drawFailures(chain) {
  const list = document.getElementById('failures');
  list.replaceChildren();
  const failures = chain.failures || [];
  if (failures.length === 0) {
    const item = document.createElement('li');
    item.textContent = 'none so far';
    item.className = 'good';
    list.appendChild(item);
  }
  document.getElementById('failure-count').textContent = failures.length ? `(${failures.length})` : 'none so far';
  const newest = failures[failures.length - 1];
  document.getElementById('failure-newest').textContent = newest ? `newest: ${newest.time} ${newest.text}` : '';
  for (const failure of failures.slice().reverse()) {  // newest first
    const item = document.createElement('li');
    item.textContent = `${failure.time} ${failure.text}` + (failure.count > 1 ? ` (${failure.count} times)` : '');
    list.appendChild(item);
  }
}

